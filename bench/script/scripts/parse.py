import time
def main():
    total = 0
    for i in range(1, 20001):
        s = 'key' + str(i) + '=' + str(i * 3) + ';'
        p = s.find('=')
        total = total + int(s[p + 1:len(s) - 1])
    return total
t = time.perf_counter()
total = main()
assert total == 600030000
print(time.perf_counter() - t)
