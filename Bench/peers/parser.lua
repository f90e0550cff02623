-- a recursive-descent parser over a string, one function a rule: the text
-- and the position in globals, each character read as a one-character string
local sub, byte = string.sub, string.byte
local exprs = {
  [0] = "(12+34)*5-6*(7+8*9)-100/4+((3+4)*(5-2))*2;",
  "1+2*3+4*5*6-7-8/16+(9+10)*(11-12);",
  "((((1+2)*3+4)*5+6)*7+8)*9-123456/789;",
  "42*42-41*43+1000/8-(2*(3*(4*(5+1))));",
}
local expr
local function peek() return sub(text, pos, pos) end
local function number()
  local v = 0
  local d = byte(peek()) - 48
  while d >= 0 and d <= 9 do
    v = v * 10 + d
    pos = pos + 1
    d = byte(peek()) - 48
  end
  return v
end
local function factor()
  local c = peek()
  if c == "(" then
    pos = pos + 1
    local v = expr()
    pos = pos + 1
    return v
  end
  return number()
end
local function term()
  local v = factor()
  local c = peek()
  while c == "*" or c == "/" do
    pos = pos + 1
    local rhs = factor()
    if c == "*" then v = v * rhs else v = v / rhs end
    c = peek()
  end
  return v
end
expr = function()
  local v = term()
  local c = peek()
  while c == "+" or c == "-" do
    pos = pos + 1
    local rhs = term()
    if c == "+" then v = v + rhs else v = v - rhs end
    c = peek()
  end
  return v
end
local N = tonumber(arg and arg[1]) or 20000
local total = 0
for i = 0, N - 1 do
  text = exprs[i % 4]
  pos = 1
  total = total + expr()
end
print(total)
