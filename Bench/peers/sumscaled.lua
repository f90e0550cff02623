-- an array filled, then each element times a factor summed R times
local N = tonumber(arg and arg[1]) or 100000
local R = 100
local a = {}
for i = 1, N do a[i] = i * 0.5 end
local k = 1.5
local total = 0.0
for r = 1, R do
  for i = 1, N do total = total + a[i] * k end
end
print(string.format("%.1f", total))
