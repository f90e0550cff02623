-- an array filled one element past its end from empty
local N = tonumber(arg and arg[1]) or 1000000
local t = {}
for i = 1, N do t[i] = i - 1 end
print(t[N] + #t)
