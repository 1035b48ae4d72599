local t = os.clock()
local s = ""
for i = 1, 100000 do s = s .. "x" end
assert(#s == 100000)
print(os.clock() - t)
