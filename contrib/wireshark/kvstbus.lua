-- Wireshark dissector for the KVST balancer loop, as captured by KVST
-- ("Capture…" on the Connection tab): pcap/pcapng link type 147, one packet
-- per read from or write to the serial port.
--
-- A frame may span several reads, so the bytes of each direction are followed
-- as one stream: the state at the start of every packet is kept on the first
-- pass, and a frame that began in an earlier packet is shown on a reassembled
-- buffer of its own.
--
-- Install: copy this file into the personal Lua plugins folder
-- (~/.local/lib/wireshark/plugins/ on Linux, %APPDATA%\Wireshark\plugins on
-- Windows) or load it once with  tshark -X lua_script:kvstbus.lua -r FILE

local kvst = Proto("kvstbus", "KVST balancer loop")

local commands = {
    [0x01] = "QUERY_BALANCER_INFO", [0x02] = "QUERY_CELL_MEASUREMENTS", [0x08] = "QUERY_CALIBRATION_DATA",
    [0x10] = "TEST_CONTROL", [0x11] = "CALIBRATE", [0x12] = "SAVE_CALIBRATION",
    [0x13] = "SET_BATTERY_PARAMETERS", [0x14] = "RELOAD_CALIBRATION", [0x20] = "ENTER_BOOTLOADER",
    [0x21] = "START_UPDATE", [0x22] = "END_UPDATE", [0x23] = "WRITE_FLASH_BLOCK", [0x24] = "EXIT_BOOTLOADER",
    [0x30] = "CURRENT_GAIN", [0x31] = "UPDATED_BATTERY_PRESET", [0x50] = "REQUEST_METRICS",
    [0x80] = "BALANCER_REPLY",
}
local records = { [1] = "BALANCER_INFO", [2] = "CELL_MEASUREMENT", [8] = "CALIBRATION" }
local recordSize = { [1] = 32, [2] = 12, [8] = 12 }

local f = {
    command = ProtoField.uint8("kvstbus.command", "Command", base.HEX, commands),
    command_name = ProtoField.string("kvstbus.command_name", "Command name"),
    length = ProtoField.uint8("kvstbus.length", "Payload length", base.DEC),
    ext_length = ProtoField.uint16("kvstbus.ext_length", "Extended length", base.DEC),
    frame_length = ProtoField.uint32("kvstbus.frame_length", "Frame length", base.DEC),
    following = ProtoField.uint8("kvstbus.following", "Following frames", base.DEC),
    crc = ProtoField.uint8("kvstbus.crc", "CRC-8", base.HEX),
    crc_ok = ProtoField.bool("kvstbus.crc_ok", "CRC correct"),
    record = ProtoField.uint8("kvstbus.record", "Record type", base.DEC, records),
    record_name = ProtoField.string("kvstbus.record_name", "Record name"),
    id = ProtoField.uint16("kvstbus.id", "Balancer id", base.DEC, nil, 0x0FFF),
    seq = ProtoField.uint16("kvstbus.seq", "Answer sequence", base.DEC, nil, 0xF000),
    status = ProtoField.uint8("kvstbus.status", "Status flags", base.HEX),
    serial = ProtoField.string("kvstbus.serial", "Serial"),
    pid = ProtoField.uint16("kvstbus.pid", "Product ID", base.HEX),
    capacity = ProtoField.uint16("kvstbus.capacity", "Capacity (Ah)", base.DEC),
    fw = ProtoField.uint32("kvstbus.fw", "Firmware version", base.HEX),
    boot = ProtoField.uint32("kvstbus.boot", "Bootloader version", base.HEX),
    hw = ProtoField.uint8("kvstbus.hw", "Hardware revision", base.DEC),
    in_bootloader = ProtoField.uint8("kvstbus.in_bootloader", "Bootloader active", base.DEC),
    voltage = ProtoField.int32("kvstbus.voltage", "Cell voltage (mV)", base.DEC),
    current = ProtoField.int32("kvstbus.current", "Current (mA)", base.DEC),
    packed = ProtoField.uint32("kvstbus.packed", "Packed measurement", base.HEX),
    temperature = ProtoField.int16("kvstbus.temperature", "Temperature (0.1 degC)", base.DEC),
    vgain = ProtoField.uint16("kvstbus.vgain", "Voltage gain", base.DEC),
    igain = ProtoField.uint16("kvstbus.igain", "Current gain", base.DEC),
    ioffset = ProtoField.uint16("kvstbus.ioffset", "Current offset", base.DEC),
    setpoint = ProtoField.uint16("kvstbus.setpoint", "Balancer setpoint (mV)", base.DEC),
    bms_current = ProtoField.int16("kvstbus.bms_current", "BMS current (0.1 A)", base.DEC),
    system_voltage = ProtoField.uint16("kvstbus.system_voltage", "System voltage", base.DEC),
    bms_status = ProtoField.uint16("kvstbus.bms_status", "BMS status", base.HEX),
    word = ProtoField.string("kvstbus.word", "Action word"),
    block = ProtoField.uint8("kvstbus.block", "Flash block", base.DEC),
    force = ProtoField.uint8("kvstbus.force", "Force", base.DEC),
    image = ProtoField.uint32("kvstbus.image", "Image version", base.HEX),
    sum = ProtoField.uint16("kvstbus.sum", "Block sum", base.HEX),
    sum_ok = ProtoField.bool("kvstbus.sum_ok", "Block sum correct"),
    noise = ProtoField.bytes("kvstbus.noise", "Between frames"),
    partial = ProtoField.bytes("kvstbus.partial", "Frame continues in the next packet"),
}
local list = {}
for _, v in pairs(f) do list[#list + 1] = v end
kvst.fields = list

local ef_crc = ProtoExpert.new("kvstbus.crc_bad", "CRC-8 mismatch", expert.group.CHECKSUM, expert.severity.WARN)
local ef_sum = ProtoExpert.new("kvstbus.sum_bad", "Flash block sum mismatch", expert.group.CHECKSUM, expert.severity.WARN)
kvst.experts = { ef_crc, ef_sum }

local f_flags = Field.new("frame.packet_flags_direction")

-- Plain arithmetic throughout: Wireshark builds embed different Lua versions,
-- with and without bit operators.
local function xor8(a, b)
    local r, bit = 0, 1
    for _ = 1, 8 do
        if (a % 2) ~= (b % 2) then r = r + bit end
        a, b, bit = math.floor(a / 2), math.floor(b / 2), bit * 2
    end
    return r
end

-- CRC-8, polynomial 0x07, initial 0, no reflection, no final XOR.
local crcTable = {}
for i = 0, 255 do
    local c = i
    for _ = 1, 8 do
        if c >= 0x80 then c = xor8((c * 2) % 256, 0x07) else c = (c * 2) % 256 end
    end
    crcTable[i] = c
end
local xorTable = {}
for a = 0, 255 do
    xorTable[a] = {}
    for b = 0, 255 do xorTable[a][b] = xor8(a, b) end
end
local function crc8(s)
    local c = 0
    for i = 1, #s do c = crcTable[xorTable[c][s:byte(i)]] end
    return c
end

-- Per direction: inside a chain of following records, and the bytes of a
-- frame not yet complete. Kept per packet number for the later passes.
local running = {}
local atStart = {}

function kvst.init()
    running = {}
    atStart = {}
end

-- Cuts data (a Lua string) into frames. Returns the frames, the chain state
-- after them, and where an incomplete frame starts (or nil).
local function split(data, chain)
    local out = {}
    local pos = 1
    local n = #data
    while pos <= n do
        if chain then
            local size = recordSize[data:byte(pos)]
            if not size then
                chain = false
            elseif n - pos + 1 < size then
                return out, chain, pos
            else
                out[#out + 1] = { kind = "record", s = pos, e = pos + size - 1 }
                chain = data:byte(pos + size - 2) ~= 0
                pos = pos + size
            end
        else
            local a = data:find("\170", pos, true)
            if not a then
                out[#out + 1] = { kind = "noise", s = pos, e = n }
                return out, false, nil
            end
            if a > pos then out[#out + 1] = { kind = "noise", s = pos, e = a - 1 } end
            local avail = n - a + 1
            if avail < 2 then return out, false, a end
            local code = data:byte(a + 1)
            local total
            if code == 0x21 or code == 0x22 or code == 0x80 then
                total = 16
            elseif code == 0x23 then
                if avail < 6 then return out, false, a end
                total = data:byte(a + 4) * 256 + data:byte(a + 5) + 6
            else
                if avail < 4 then return out, false, a end
                total = data:byte(a + 3) + 6
            end
            if avail < total then return out, false, a end
            out[#out + 1] = { kind = "header", s = a, e = a + total - 1 }
            local fixed = code == 0x21 or code == 0x22 or code == 0x80 or code == 0x23
            chain = not fixed and data:byte(a + total - 2) ~= 0
            pos = a + total
        end
    end
    return out, chain, nil
end

local function addCrc(tree, tvb, len)
    local ok = crc8(tvb:raw(0, len)) == 0
    tree:add(f.crc, tvb(len - 1, 1))
    local item = tree:add(f.crc_ok, ok)
    item:set_generated()
    if not ok then item:add_proto_expert_info(ef_crc) end
    return ok
end

local function dissectHeader(tvb, tree)
    local len = tvb:len()
    local code = tvb(1, 1):uint()
    local name = commands[code] or string.format("CMD_0x%02X", code)
    local t = tree:add(kvst, tvb(), name)
    t:add(f.command, tvb(1, 1))
    t:add(f.command_name, name):set_generated()
    if code == 0x23 then
        t:add(f.ext_length, tvb(4, 2))
    else
        t:add(f.length, tvb(3, 1))
    end
    t:add(f.frame_length, len):set_generated()
    local function le16(o) return tvb(o, 2):le_uint() end
    if (code == 0x01 or code == 0x31) and len >= 22 then
        t:add_le(f.pid, tvb(4, 2))
        t:add(f.serial, tvb(8, 11))
    elseif code == 0x02 and len >= 26 then
        t:add_le(f.setpoint, tvb(4, 2))
        t:add_le(f.bms_current, tvb(6, 2))
        t:add_le(f.system_voltage, tvb(8, 2))
        t:add_le(f.bms_status, tvb(10, 2))
        t:add(f.serial, tvb(12, 11))
    elseif code == 0x08 and len >= 18 then
        t:add(f.serial, tvb(4, 11))
    elseif (code == 0x10 or code == 0x20) and len >= 22 then
        t:add(f.word, tvb(4, 4))
        t:add(f.serial, tvb(8, 11))
    elseif (code == 0x21 or code == 0x22 or code == 0x24) and len >= 16 then
        t:add(f.word, tvb(4, 10))
    elseif code == 0x30 and len >= 26 then
        t:add(f.word, tvb(4, 4))
        t:add(f.serial, tvb(12, 11))
    elseif code == 0x23 and len >= 14 then
        t:add(f.block, tvb(6, 1))
        t:add(f.force, tvb(7, 1))
        t:add(f.image, tvb(8, 4))
        local sum = 0
        local bytes = tvb:raw(12, len - 16)
        for i = 1, #bytes do sum = sum + bytes:byte(i) end
        t:add(f.sum, tvb(len - 4, 2))
        local ok = (sum % 65536) == tvb(len - 4, 2):uint()
        local item = t:add(f.sum_ok, ok)
        item:set_generated()
        if not ok then item:add_proto_expert_info(ef_sum) end
    end
    t:add(f.following, tvb(len - 2, 1))
    local ok = addCrc(t, tvb, len)
    return name .. (ok and "" or " [CRC]")
end

local function dissectRecord(tvb, tree)
    local len = tvb:len()
    local rtype = tvb(0, 1):uint()
    local name = records[rtype]
    local id = tvb(2, 2):le_uint() % 4096
    local t = tree:add(kvst, tvb(), string.format("%s id %d", name, id))
    t:add(f.record, tvb(0, 1))
    t:add(f.record_name, name):set_generated()
    t:add(f.status, tvb(1, 1))
    t:add_le(f.id, tvb(2, 2))
    if rtype == 1 then
        t:add(f.serial, tvb(4, 11))
        t:add_le(f.pid, tvb(16, 2))
        t:add_le(f.capacity, tvb(18, 2))
        t:add_le(f.fw, tvb(20, 4))
        t:add_le(f.boot, tvb(24, 4))
        t:add(f.hw, tvb(28, 1))
        t:add(f.in_bootloader, tvb(29, 1))
    elseif rtype == 2 then
        t:add_le(f.seq, tvb(2, 2))
        local packed = tvb(4, 4):le_int()
        t:add_le(f.packed, tvb(4, 4))
        if packed ~= 0 then
            t:add(f.voltage, tvb(4, 4), (packed % 4096) + 1000):set_generated()
            t:add(f.current, tvb(4, 4), math.floor(packed / 4096)):set_generated()
        end
        local word = tvb(8, 2):le_int()
        t:add(f.temperature, tvb(8, 2), math.floor(word / 32)):set_generated()
    elseif rtype == 8 then
        t:add_le(f.vgain, tvb(4, 2))
        t:add_le(f.igain, tvb(6, 2))
        t:add_le(f.ioffset, tvb(8, 2))
    end
    t:add(f.following, tvb(len - 2, 1))
    local ok = addCrc(t, tvb, len)
    return string.format("%s %d", name, id) .. (ok and "" or " [CRC]")
end

function kvst.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "KVST"
    local flags = f_flags()
    local dir = flags and (flags.value % 4) or 0
    if dir == 0 and pinfo.p2p_dir == 1 then dir = 1 elseif dir == 0 and pinfo.p2p_dir == 0 then dir = 2 end
    if not running[dir] then running[dir] = { chain = false, pending = "" } end

    local start = atStart[pinfo.number]
    if not start then
        start = { chain = running[dir].chain, pending = running[dir].pending }
        atStart[pinfo.number] = start
    end
    local data = start.pending .. tvb:raw(0, tvb:len())
    local carried = #start.pending
    local frames, chain, cut = split(data, start.chain)
    if not pinfo.visited then
        running[dir] = { chain = chain, pending = cut and data:sub(cut) or "" }
    end

    local info = {}
    for _, fr in ipairs(frames) do
        local len = fr.e - fr.s + 1
        local sub
        if fr.s > carried then
            sub = tvb(fr.s - carried - 1, len):tvb()
        else
            sub = ByteArray.new(data:sub(fr.s, fr.e), true):tvb("Reassembled frame")
        end
        if fr.kind == "header" then
            info[#info + 1] = dissectHeader(sub, tree)
        elseif fr.kind == "record" then
            info[#info + 1] = dissectRecord(sub, tree)
        else
            tree:add(kvst, sub(), "Between frames"):add(f.noise, sub())
        end
    end
    if cut and cut <= #data then
        local from = math.max(cut - carried - 1, 0)
        if from < tvb:len() then
            tree:add(kvst, tvb(from), "Frame continues"):add(f.partial, tvb(from))
        end
        info[#info + 1] = "…"
    end
    local dirText = dir == 1 and "in" or (dir == 2 and "out" or "?")
    pinfo.cols.info = dirText .. ": " .. table.concat(info, ", ")
    return tvb:len()
end

local encap = (wtap_encaps and wtap_encaps.USER0) or wtap.USER0
DissectorTable.get("wtap_encap"):add(encap, kvst)
