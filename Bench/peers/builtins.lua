-- maths built-ins in a loop: sin, abs, floor, max, min
local N = tonumber(arg and arg[1]) or 300000
local floor, abs, sin, max, min = math.floor, math.abs, math.sin, math.max, math.min
local total = 0
for i = 0, N - 1 do
  total = total + floor(abs(sin(i)) * 10) + max(i % 7, 3) + min(max(i % 13, 2), 9)
end
print(total)
