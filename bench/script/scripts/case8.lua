local t = os.clock()
local i, s, k = 0, 0, 0
while i < 500000 do
  if k == 0 then s = s + 3
  elseif k == 1 then s = s + 4
  elseif k == 2 then s = s ~ 5
  elseif k == 3 then s = s + i % 7
  elseif k == 4 then s = s - 2
  elseif k == 5 then s = s + 11
  elseif k == 6 then s = s >> 1
  elseif k == 7 then s = s + 1
  end
  k = (k + 3) & 7
  i = i + 1
end
assert(s == 28)
print(os.clock() - t)
