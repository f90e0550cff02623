-- object dispatch in the style of richards: tasks of three kinds, each run
-- through its own method, the next task chosen by what the method returns
local A = {}; A.__index = A
function A:run(v) self.count = self.count + v; return 1 end
local B = {}; B.__index = B
function B:run(v) self.count = self.count + self.step * v; return 2 end
local C = {}; C.__index = C
function C:run(v) self.count = self.count * 0.5 + v; return 3 end
local tasks = {
  setmetatable({count = 0, step = 0}, A), setmetatable({count = 0, step = 2}, B),
  setmetatable({count = 0, step = 0}, C), setmetatable({count = 0, step = 3}, B),
}
local N = tonumber(arg and arg[1]) or 2000000
local k = 0
for i = 1, N do
  local t = tasks[k + 1]
  k = (k + t:run(i % 7)) % 4
end
local total = 0
for i = 1, 4 do total = total + tasks[i].count end
print(total)
