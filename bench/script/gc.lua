-- Collection of instance cycles: pairs of instances that point at each other are dropped and
-- collected in rounds while 200000 live instances stay for the collector to walk. The line
-- before the result gives the seconds spent inside collectgarbage().
collectgarbage("stop") -- as in the VM, cycles wait for the explicit collection
local Node = {}
Node.__index = Node
function Node.new(v) return setmetatable({ other = nil, value = v }, Node) end
local live = {}
for i = 0, 199999 do live[#live + 1] = Node.new(i) end
local sum, spent = 0, 0.0
for r = 0, 9 do
    for i = 0, 99999 do
        local a, b = Node.new(i), Node.new(r)
        a.other = b
        b.other = a
        sum = (sum + a.value + b.value) & 0xFFFFFFF
    end
    local t0 = os.clock()
    collectgarbage()
    spent = spent + os.clock() - t0
end
print("collect " .. spent)
print("gc " .. sum .. " " .. #live)
