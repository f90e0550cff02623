-- calls with zero to four arguments
local function f0() return 1 end
local function f1(a) return a end
local function f2(a, b) return a + b end
local function f3(a, b, c) return a + b - c end
local function f4(a, b, c, d) return a + b - c + d end
local N = tonumber(arg and arg[1]) or 1000000
local s = 0
for i = 1, N do s = s + f0() + f1(i) + f2(i, 1) + f3(i, 1, 2) + f4(i, 1, 2, 3) end
print(s)
