-- towers of Hanoi: every move counted and the pegs' disc counts kept in an array
local pegs = {}
local function move(n, from, to, via)
  if n == 0 then return 0 end
  local m = move(n - 1, from, via, to)
  pegs[from] = pegs[from] - 1
  pegs[to] = pegs[to] + 1
  return m + 1 + move(n - 1, via, to, from)
end
local N = tonumber(arg and arg[1]) or 20
pegs[1], pegs[2], pegs[3] = N, 0, 0
print(move(N, 1, 3, 2) + pegs[3])
