-- an array filled, then summed back to front R times
local N = tonumber(arg and arg[1]) or 100000
local R = 100
local a = {}
for i = 1, N do a[i] = i * 0.5 end
local total = 0.0
for r = 1, R do
  for i = N, 1, -1 do total = total + a[i] end
end
print(string.format("%.1f", total))
