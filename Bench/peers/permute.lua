-- every permutation of seven items by swaps, R times
local p = {}
local count = 0
local function swap(i, j)
  local t = p[i]
  p[i] = p[j]
  p[j] = t
end
local function permute(n)
  count = count + 1
  if n ~= 1 then
    permute(n - 1)
    for k = n - 1, 1, -1 do
      swap(n, k)
      permute(n - 1)
      swap(n, k)
    end
  end
end
local R = tonumber(arg and arg[1]) or 200
for r = 1, R do
  for i = 1, 7 do p[i] = i - 1 end
  permute(7)
end
print(count)
