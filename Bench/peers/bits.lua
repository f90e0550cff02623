-- integer steps of a hash: multiply, add, mod, shift, and, xor
-- (Lua 5.4's operators; LuaJIT has them as the bit library's functions)
local N = tonumber(arg and arg[1]) or 1000000
local body = bit and [[
  local N, band, bxor, rshift = ...
  local x, total = 1, 0
  for i = 0, N - 1 do
    x = (x * 75 + 74) % 65537
    total = total + bxor(band(rshift(x, 3), 7), band(x, 1))
  end
  return total
]] or [[
  local N = ...
  local x, total = 1, 0
  for i = 0, N - 1 do
    x = (x * 75 + 74) % 65537
    total = total + (((x >> 3) & 7) ~ (x & 1))
  end
  return total
]]
local run = load(body)
if bit then print(run(N, bit.band, bit.bxor, bit.rshift)) else print(run(N)) end
