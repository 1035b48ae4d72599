local function fib(n)
  if n < 2 then return n else return fib(n - 1) + fib(n - 2) end
end
local t = os.clock()
local r = fib(25)
assert(r == 75025)
print(os.clock() - t)
