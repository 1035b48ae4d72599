local t = os.clock()
local a = {}
for i = 0, 999999 do a[i + 1] = i & 1023 end
local s = 0
for i = 1, 1000000 do s = s + a[i] end
assert(s == 511370976)
print(os.clock() - t)
