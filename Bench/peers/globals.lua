-- a loop whose state lives in globals
local N = tonumber(arg and arg[1]) or 1000000
acc = 0
count = 0
scale = 0.5
for i = 0, N - 1 do
  acc = acc + i * scale
  count = count + 1
end
print(acc + count)
