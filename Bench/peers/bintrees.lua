-- many small structs made and dropped: N binary trees of depth 12, built and walked
local function make(d)
  if d == 0 then return {l = 0, r = 0} end
  return {l = make(d - 1), r = make(d - 1)}
end
local function check(t, d)
  if d == 0 then return 1 end
  return 1 + check(t.l, d - 1) + check(t.r, d - 1)
end
local N = tonumber(arg and arg[1]) or 40
local total = 0
for i = 1, N do total = total + check(make(12), 12) end
print(total)
