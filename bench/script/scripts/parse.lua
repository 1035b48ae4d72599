local t = os.clock()
local total = 0
for i = 1, 20000 do
  local s = 'key' .. tostring(i) .. '=' .. tostring(i * 3) .. ';'
  local p = string.find(s, '=', 1, true)
  total = total + tonumber(string.sub(s, p + 1, #s - 1))
end
assert(total == 600030000)
print(os.clock() - t)
