local t = os.clock()
local s = ""
for i = 1, 20000 do s = s .. tostring(i) .. "," end
assert(#s == 108894)
print(os.clock() - t)
