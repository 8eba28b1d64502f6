-- Tag adds and removes in turn: each add's id is removed by the next request. Run with
-- one connection per thread, so that each answer belongs to the request before it.
-- Set by run.sh: token, file.
local pending
local added = 0
local auth = {authorization = "Bearer " .. token, ["content-type"] = "application/json"}

-- Each thread names its tags apart: the same tag twice on one path is refused.
local threads = 0
function setup(thread)
    threads = threads + 1
    thread:set("thread_id", threads)
end

function request()
    if pending then
        local id = pending
        pending = nil
        return wrk.format("DELETE", "/api/tags/" .. id, auth)
    end
    added = added + 1
    local tag = "soak" .. thread_id .. "_" .. added
    return wrk.format("POST", "/api/tags", auth, '{"path":"' .. file .. '","tag":"' .. tag .. '"}')
end

function response(status, headers, body)
    if status == 200 then pending = body:match('"id"%s*:%s*"([%w%-]+)"') end
end
