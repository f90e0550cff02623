-- a grid in one array, each cell's four neighbours summed
local N = tonumber(arg and arg[1]) or 100
local W = 64
local g = {}
for i = 0, W * W - 1 do g[i] = (i * 7) % 3 == 0 and 1 or 0 end
local total = 0
for r = 1, N do
  for y = 1, W - 2 do
    for x = 1, W - 2 do
      total = total + g[(y - 1) * W + x] + g[(y + 1) * W + x] + g[y * W + x - 1] + g[y * W + x + 1]
    end
  end
end
print(total)
