-- whole division and remainders of integers
-- (Lua 5.4's floor division; LuaJIT divides and floors, the same here)
local N = tonumber(arg and arg[1]) or 1000000
local body = bit and [[
  local N, floor = ...
  local total = 0
  for i = 0, N - 1 do
    total = total + floor(i / 7) + (i % 5) * 2 - floor(i / 3) % 4
  end
  return total
]] or [[
  local N = ...
  local total = 0
  for i = 0, N - 1 do
    total = total + i // 7 + (i % 5) * 2 - (i // 3) % 4
  end
  return total
]]
print(load(body)(N, math.floor))
