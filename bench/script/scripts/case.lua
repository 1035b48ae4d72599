local t = os.clock()
local i, s = 0, 0
while i < 200000 do
  local k = i % 8
  if k == 0 then s = s + 1
  elseif k == 1 then s = s + 2
  elseif k == 2 then s = s + 3
  elseif k == 3 then s = s + 4
  elseif k == 4 then s = s + 5
  elseif k == 5 then s = s + 6
  elseif k == 6 then s = s + 7
  elseif k == 7 then s = s + 8
  end
  i = i + 1
end
assert(s == 900000)
print(os.clock() - t)
