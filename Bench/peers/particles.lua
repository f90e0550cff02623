-- an array of structs moved a step at a time
local N = tonumber(arg and arg[1]) or 200
local n = 1000
local parts = {}
for i = 0, n - 1 do parts[i] = {x = i, vx = i * 0.5} end
for r = 1, N do
  for i = 0, n - 1 do
    local q = parts[i]
    q.x = q.x + q.vx * 0.01
  end
  for i = 0, n - 1 do
    parts[i].vx = parts[i].vx - parts[i].x * 0.001
  end
end
local total = 0
for i = 0, n - 1 do total = total + parts[i].x end
print(total)
