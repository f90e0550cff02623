-- eight queens by backtracking, R times
local N = 8
local cols, d1, d2 = {}, {}, {}
local function place(r)
  if r == N then return 1 end
  local count = 0
  for c = 0, N - 1 do
    if cols[c + 1] == 0 and d1[r + c + 1] == 0 and d2[r - c + N] == 0 then
      cols[c + 1] = 1; d1[r + c + 1] = 1; d2[r - c + N] = 1
      count = count + place(r + 1)
      cols[c + 1] = 0; d1[r + c + 1] = 0; d2[r - c + N] = 0
    end
  end
  return count
end
local R = tonumber(arg and arg[1]) or 200
local total = 0
for k = 1, R do
  for i = 1, 2 * N do cols[i] = 0; d1[i] = 0; d2[i] = 0 end
  total = total + place(0)
end
print(total)
