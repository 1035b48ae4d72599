import time
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)
t = time.perf_counter()
r = fib(25)
assert r == 75025
print(time.perf_counter() - t)
