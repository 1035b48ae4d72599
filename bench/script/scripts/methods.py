import time
class Counter:
    def __init__(self):
        self.total = 0
    def add(self, n):
        self.total = self.total + n
    def get_total(self):
        return self.total
def main():
    c = Counter()
    for i in range(1, 100001):
        c.add(i & 7)
    return c.get_total()
t = time.perf_counter()
r = main()
assert r == 350000
print(time.perf_counter() - t)
