-- Tag adds and removes in turn: each add's id is removed by the next request. Run with
-- one connection per thread, so that each answer belongs to the request before it.
-- Set by run.sh: token, file.
local pending
local auth = {authorization = "Bearer " .. token, ["content-type"] = "application/json"}

function request()
    if pending then
        local id = pending
        pending = nil
        return wrk.format("DELETE", "/api/tags/" .. id, auth)
    end
    return wrk.format("POST", "/api/tags", auth, '{"path":"' .. file .. '","tag":"soak' .. math.random(1, 1e9) .. '"}')
end

function response(status, headers, body)
    if status == 200 then pending = body:match('"id"%s*:%s*"?([%w%-]+)') end
end
