-- an inventory in arrays: elements that are structs, strings and arrays
local N = tonumber(arg and arg[1]) or 1000
local n = 1000
local names = {}
local words = {"sword", "shield", "potion", "arrow", "gem", "key", "map", "coin"}
for w = 0, 7 do names[w] = words[w + 1] end
local items = {}
for i = 0, n - 1 do items[i] = {count = i % 5 + 1, weight = i * 0.25} end
local rows = {}
for k = 0, 3 do
  local row = {}
  for j = 0, 15 do row[j] = 0 end
  rows[k] = row
end
local labels = {}
local total = 0
for r = 0, N - 1 do
  for i = 0, n - 1 do
    local it = items[i]
    total = total + it.count * it.weight + items[i].count
    labels[i] = names[(i + r) % 8]
    local k = i % 4
    local j = (i + r) % 16
    local row = rows[k]
    total = total + row[j]
    rows[k][j] = rows[k][j] + it.count
  end
end
for i = 0, n - 1 do total = total + #labels[i] end
print(total)
