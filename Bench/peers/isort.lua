-- nested loops with compares and element moves over one array: insertion sort
local N = tonumber(arg and arg[1]) or 2000
local a = {}
local x = 1.0
for i = 1, N do
  x = (x * 16807) % 2147483647
  a[i] = x
end
for i = 2, N do
  local v = a[i]
  local j = i - 1
  while j >= 1 and a[j] > v do
    a[j + 1] = a[j]
    j = j - 1
  end
  a[j + 1] = v
end
print(a[1] + a[N / 2] + a[N])
