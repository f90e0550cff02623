-- flags and signs: not, a truth test and its branch, negation
local N = tonumber(arg and arg[1]) or 1000000
local count, flag, sign, total = 0, false, 1, 0
for i = 0, N - 1 do
  flag = not flag
  if flag and i % 3 == 0 then count = count + 1 end
  sign = -sign
  total = total + sign * i
end
print(count + total)
