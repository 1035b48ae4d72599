local Counter = {}
Counter.__index = Counter
function Counter.new() return setmetatable({total = 0}, Counter) end
function Counter:add(n) self.total = self.total + n end
function Counter:getTotal() return self.total end
local t = os.clock()
local c = Counter.new()
for i = 1, 100000 do c:add(i & 7) end
assert(c:getTotal() == 350000)
print(os.clock() - t)
