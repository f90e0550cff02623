-- a while loop with several locals and branches
local N = tonumber(arg and arg[1]) or 30000
local total = 0
for i = 1, N do
  local x = i
  while x ~= 1 do
    if x % 2 == 0 then x = x / 2 else x = 3 * x + 1 end
    total = total + 1
  end
end
print(total)
