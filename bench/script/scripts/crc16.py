import time
def main():
    crc = 0xFFFF
    for i in range(102400):
        crc = crc ^ ((i * 31 + 7) & 255)
        for j in range(8):
            if (crc & 1) != 0:
                crc = (crc >> 1) ^ 0xA001
            else:
                crc = crc >> 1
    return crc
t = time.perf_counter()
crc = main()
assert crc == 50698
print(time.perf_counter() - t)
