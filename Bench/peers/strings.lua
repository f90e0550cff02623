-- string built-ins: building, comparing, searching, reading bytes
local byte, find = string.byte, string.find
local N = tonumber(arg and arg[1]) or 200000
local total, hits = 0, 0
for i = 1, N do
  local s = "item" .. i
  total = total + #s + byte(s, 2)
  if s == "item777" then hits = hits + 1 end
  total = total + (find(s, "7", 1, true) or 0)
end
print(total + hits)
