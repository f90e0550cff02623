-- a loop of built-in calls around a function with four locals
local abs, floor, sqrt, min, max = math.abs, math.floor, math.sqrt, math.min, math.max
local function step(x, y)
  local dx = x - y
  local dy = x + y
  local m = max(abs(dx), abs(dy))
  local f = floor(m * 0.5)
  return f + min(dx, dy)
end
local N = tonumber(arg and arg[1]) or 300000
local total = 0
for i = 0, N - 1 do
  total = total + (step(i % 100, i % 37) + abs(i % 11 - 5) + floor(sqrt(i)) + min(i % 7, 4) + max(i % 9, 3))
end
print(total)
