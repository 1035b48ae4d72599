local t = os.clock()
local s = 0
for i = 1, 1000000 do
  if i % 3 == 0 then s = s + 2
  elseif i % 3 == 1 then s = s - 1
  else s = s + 1 end
end
assert(s == 666665)
print(os.clock() - t)
