local t = os.clock()
local crc = 0xFFFF
for i = 0, 102399 do
  crc = crc ~ ((i * 31 + 7) & 255)
  for j = 1, 8 do
    if (crc & 1) ~= 0 then crc = (crc >> 1) ~ 0xA001 else crc = crc >> 1 end
  end
end
assert(crc == 50698)
print(os.clock() - t)
