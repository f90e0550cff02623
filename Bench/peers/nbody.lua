-- floating-point maths on struct members: five bodies pulling on each other in 2-D
local sqrt = math.sqrt
local N = tonumber(arg and arg[1]) or 50000
local bodies = {}
for i = 0, 4 do
  bodies[i + 1] = {x = i * 1.5, y = i * 0.5 - 1, vx = i * 0.1, vy = i * -0.05, m = i * 0.25 + 1}
end
local dt = 0.01
for s = 1, N do
  for i = 1, 5 do
    local b = bodies[i]
    for j = i + 1, 5 do
      local c = bodies[j]
      local dx = b.x - c.x
      local dy = b.y - c.y
      local d2 = dx * dx + dy * dy + 0.01
      local mag = dt / (d2 * sqrt(d2))
      b.vx = b.vx - dx * c.m * mag
      b.vy = b.vy - dy * c.m * mag
      c.vx = c.vx + dx * b.m * mag
      c.vy = c.vy + dy * b.m * mag
    end
  end
  for i = 1, 5 do
    local b = bodies[i]
    b.x = b.x + dt * b.vx
    b.y = b.y + dt * b.vy
  end
end
local e = 0
for i = 1, 5 do e = e + bodies[i].x + bodies[i].y end
print(string.format("%.9f", e))
