-- deep recursion with three arguments
local function tak(x, y, z)
  if y >= x then return z end
  return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
end
local N = tonumber(arg and arg[1]) or 24
print(tak(N, 16, 8))
