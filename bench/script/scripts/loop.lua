local t = os.clock()
local s = 0
for i = 1, 1000000 do
  s = s + i * 3 % 7
  if s > 100000 then s = s - 100000 end
end
print(os.clock() - t)
io.stderr:write(s, "\n")
