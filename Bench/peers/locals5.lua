-- a loop over five locals with mixed arithmetic and a branch
local N = tonumber(arg and arg[1]) or 3000000
local a, b, c, d, e = 1.0, 2.0, 3.0, 4.0, 0.0
for i = 1, N do
  a = a + b * 0.5
  b = b - c * 0.25 + 1
  c = (c + d) * 0.5
  d = d * 0.999 + e
  e = e + 1
  if e > 100 then e = 0 end
end
print(a + b + c + d + e)
