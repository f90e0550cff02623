-- sieve of Eratosthenes over N flags, five times
local N = tonumber(arg and arg[1]) or 1000000
local count = 0
for r = 1, 5 do
  local flags = {}
  for i = 1, N do flags[i] = true end
  count = 0
  for i = 2, N do
    if flags[i] then
      count = count + 1
      for k = i + i, N, i do flags[k] = false end
    end
  end
end
print(count)
