-- a table used as a map by name: members read and written by names held in
-- a table, then read by names built as the loop runs
local N = tonumber(arg and arg[1]) or 1000000
local K = 64
local keys = {}
for i = 0, K - 1 do keys[i] = "k" .. i end
local m = {}
for i = 0, K - 1 do m[keys[i]] = 0 end
for i = 0, N - 1 do
  local name = keys[i % K]
  m[name] = m[name] + i % 7
end
local total = 0
for i = 0, math.floor(N / 4) - 1 do total = total + m["k" .. (i % K)] end
for i = 0, K - 1 do total = total + m[keys[i]] end
print(total)
