-- a tree of structs built once by a recursive function, then summed N times
-- by one that takes the node and reads its members; a leaf's children are -4
local function make(d, v)
  if d == 0 then return {value = v, left = -4, right = -4} end
  return {value = v, left = make(d - 1, v * 2), right = make(d - 1, v * 2 + 1)}
end
local function sum(node)
  local total = node.value
  local l, r = node.left, node.right
  if l ~= -4 then total = total + sum(l) end
  if r ~= -4 then total = total + sum(r) end
  return total
end
local N = tonumber(arg and arg[1]) or 40
local root = make(14, 1)
local total = 0
for i = 1, N do total = total + sum(root) end
print(total)
