-- Wireshark dissector for the captures of `px3700 --capture FILE.pcap`: the
-- frames and replies of a PX3700 terminal line, each behind the capture's own
-- header (link type DLT_USER0, 147).
--
-- Open a capture with it:
--   wireshark -X lua_script:tools/wireshark/px3700.lua line.pcap
--   tshark -X lua_script:tools/wireshark/px3700.lua -r line.pcap -V
-- or copy it into ~/.local/lib/wireshark/plugins/ to have it always.
--
-- The capture header (8 bytes): version, direction (0 host to terminal, 1
-- terminal to host), terminal number (16 bits, big-endian; 0xFFFF not known),
-- fault, reply code, two reserved bytes. Then the bytes of the line: "L",
-- three digits of the terminal, ":", the command or the reply code and its
-- fields separated by commas, a comma, the four-digit checksum, a CR.

local px3700 = Proto("px3700", "PX3700 terminal line")

local directions = { [0] = "host to terminal", [1] = "terminal to host" }
local faults = {
    [0] = "none", [1] = "time-out", [2] = "checksum", [3] = "length",
    [4] = "NUL in the reply", [5] = "line lost", [6] = "refused by the terminal",
    [7] = "other",
}
-- What the reply codes mean; other codes are command-specific.
local codes = {
    X = "done", E = "refused", T = "transit to download", H = "card read waiting for a decision",
    R = "nothing to report", A = "alarm",
}

local f = {
    version = ProtoField.uint8("px3700.version", "Capture header version"),
    direction = ProtoField.uint8("px3700.direction", "Direction", base.DEC, directions),
    terminal = ProtoField.uint16("px3700.terminal", "Terminal"),
    fault = ProtoField.uint8("px3700.fault", "Fault", base.DEC, faults),
    frame = ProtoField.string("px3700.frame", "Frame"),
    head_terminal = ProtoField.string("px3700.head.terminal", "Terminal in the head"),
    command = ProtoField.string("px3700.command", "Command"),
    code = ProtoField.string("px3700.code", "Reply code"),
    code_meaning = ProtoField.string("px3700.code.meaning", "Reply code means"),
    field = ProtoField.string("px3700.field", "Field"),
    checksum = ProtoField.string("px3700.checksum", "Checksum"),
    checksum_computed = ProtoField.string("px3700.checksum.computed", "Checksum computed"),
    checksum_status = ProtoField.string("px3700.checksum.status", "Checksum status"),
}
px3700.fields = {
    f.version, f.direction, f.terminal, f.fault, f.frame, f.head_terminal, f.command, f.code,
    f.code_meaning, f.field, f.checksum, f.checksum_computed, f.checksum_status,
}

local bad_checksum = ProtoExpert.new("px3700.checksum.bad", "Checksum does not match",
                                     expert.group.CHECKSUM, expert.severity.ERROR)
local fault_expert = ProtoExpert.new("px3700.fault.expert", "Fault on the line",
                                     expert.group.RESPONSE_CODE, expert.severity.WARN)
px3700.experts = { bad_checksum, fault_expert }

-- The line's checksum: the sum of the bytes as signed 8-bit values, its
-- remainder by 10000 with the sign of the sum, written with "%04d".
local function checksum(text)
    local sum = 0
    for i = 1, #text do
        local b = text:byte(i)
        if b > 127 then b = b - 256 end
        sum = sum + b
    end
    -- math.fmod truncates toward zero, as the remainder of C does.
    return string.format("%04d", math.fmod(sum, 10000))
end

function px3700.dissector(buffer, pinfo, tree)
    if buffer:len() < 8 then return 0 end
    pinfo.cols.protocol = "PX3700"
    local root = tree:add(px3700, buffer(), "PX3700 terminal line")
    local direction = buffer(1, 1):uint()
    local fault = buffer(4, 1):uint()
    root:add(f.version, buffer(0, 1))
    root:add(f.direction, buffer(1, 1))
    root:add(f.terminal, buffer(2, 2))
    local fault_item = root:add(f.fault, buffer(4, 1))
    if fault ~= 0 then fault_item:add_proto_expert_info(fault_expert) end

    local info = (direction == 0 and "> " or "< ") .. "T" .. buffer(2, 2):uint()
    local length = buffer:len() - 8
    if length == 0 then
        pinfo.cols.info = info .. " (no bytes) fault: " .. (faults[fault] or fault)
        return buffer:len()
    end
    local bytes = buffer(8, length)
    local text = bytes:string()
    local shown = text:gsub("\r", "\\r")
    root:add(f.frame, bytes, shown)

    -- The frame without its CR: head, fields, checksum.
    local body = text:gsub("\r$", "")
    local head_terminal = body:match("^L(%-?%d+):")
    if head_terminal then
        root:add(f.head_terminal, buffer(9, #head_terminal), head_terminal)
    end
    local colon = body:find(":", 1, true)
    local last_comma = nil
    for i = #body, 1, -1 do
        if body:sub(i, i) == "," then last_comma = i break end
    end
    if colon and last_comma and last_comma > colon then
        local content = body:sub(colon + 1, last_comma - 1)
        local pieces = {}
        for piece in (content .. ","):gmatch("([^,]*),") do pieces[#pieces + 1] = piece end
        local offset = 8 + colon
        if direction == 0 then
            local command = pieces[1] or ""
            root:add(f.command, buffer(offset, #command), command)
            info = info .. " command " .. command
        else
            local code = body:sub(6, 6)
            root:add(f.code, buffer(8 + 5, 1), code)
            if codes[code] then root:add(f.code_meaning, buffer(8 + 5, 1), codes[code]) end
            info = info .. " code " .. code
        end
        local at = offset + #(pieces[1] or "") + 1
        for i = 2, #pieces do
            root:add(f.field, buffer(math.min(at, 8 + length - 1), math.max(#pieces[i], 0)),
                     pieces[i])
            at = at + #pieces[i] + 1
        end
        local given = body:sub(last_comma + 1)
        local computed = checksum(body:sub(1, last_comma))
        root:add(f.checksum, buffer(8 + last_comma, #given), given)
        root:add(f.checksum_computed, buffer(8 + last_comma, #given), computed)
        local status = given == computed and "good" or "bad"
        local status_item = root:add(f.checksum_status, buffer(8 + last_comma, #given), status)
        if status == "bad" then
            status_item:add_proto_expert_info(bad_checksum)
            info = info .. " [bad checksum]"
        end
    end
    if fault ~= 0 then info = info .. " fault: " .. (faults[fault] or fault) end
    pinfo.cols.info = info .. "  " .. shown
    return buffer:len()
end

DissectorTable.get("wtap_encap"):add(wtap.USER0, px3700)
