-- Class instances: construction, method calls, member updates and a derived class calling
-- its base.
local Vec = {}
Vec.__index = Vec
function Vec.new(ax, ay)
    return setmetatable({ x = ax, y = ay }, Vec)
end
function Vec:add(o) return Vec.new(self.x + o.x, self.y + o.y) end
function Vec:dot(o) return self.x * o.x + self.y * o.y end
function Vec:scale(k)
    self.x = self.x * k
    self.y = self.y * k
end

local Account = {}
Account.__index = Account
function Account.new() return setmetatable({ balance = 0, ops = 0 }, Account) end
function Account:deposit(n)
    self.balance = self.balance + n
    self.ops = self.ops + 1
end
function Account:withdraw(n)
    if n > self.balance then return false end
    self.balance = self.balance - n
    self.ops = self.ops + 1
    return true
end

local Savings = setmetatable({}, { __index = Account })
Savings.__index = Savings
function Savings.new()
    local o = Account.new()
    o.rate = 2
    return setmetatable(o, Savings)
end
function Savings:addInterest()
    self:deposit(self.balance * self.rate // 100)
end

local acc = 0
for i = 0, 449999 do
    local a = Vec.new(i & 15, i & 7)
    local b = Vec.new(3, 4)
    local c = a:add(b)
    c:scale(2)
    acc = (acc + c:dot(b)) & 0xFFFFFFF
end
local s = Savings.new()
for i = 0, 1499999 do
    s:deposit(i & 63)
    if not s:withdraw(i & 31) then s:deposit(1) end
    if (i & 1023) == 0 then s:addInterest() end
    if s.balance > 1000000 then s.balance = 0 end
end
print("classes " .. acc .. " " .. s.balance .. " " .. s.ops)
