-- Wireshark dissector for the equipment protocols on UDP port 5001 of ZorvanControllerConfig:
-- discovery, network settings, CAN datagrams and their acknowledgements (with controller
-- firmware blocks and status replies), and the RBus relay to readers with the readers'
-- boot loader.
--
-- Use:   wireshark -X lua_script:zv.lua trace.pcapng
--        tshark -X lua_script:zv.lua -r trace.pcapng -V
-- or copy it into the personal Lua plugin folder (Help > About > Folders > Personal Lua
-- Plugins, usually ~/.local/lib/wireshark/plugins/).
--
-- Datagrams are told apart by length and direction (to or from port 5001). A datagram
-- that does not fit its kind is marked with expert information; the dissector never
-- raises a Lua error on a packet. Written without bit operators, so that it runs under
-- every Lua version Wireshark has shipped.

local PORT = 5001

local zv = Proto("zv", "Zorvan controller protocol")

---------------------------------------------------------------------------------------
-- Tables of the protocol
---------------------------------------------------------------------------------------

local DATAGRAM_KINDS = {
    disc_req = "discovery request", disc_reply = "discovery reply", settings = "network settings",
    can = "CAN datagram", ack = "acknowledgement", relay = "RBus relay request",
    relay_close = "RBus relay closing", relay_reply = "RBus relay reply", unknown = "unknown",
}

local CLASS_NAMES = { [1] = "service", [3] = "enumeration", [6] = "information", [7] = "firmware" }

-- The name tables below are the program's own (src/vocabulary/Names.cpp), entry for entry,
-- and a code without a name gets the program's fallback text; the trace tests hold them to it.

-- Access-point types (controller identification and information).
local TYPE_AP = { [0] = "Дверь", [1] = "Турникет", [2] = "Шлюз", [3] = "Ворота", [4] = "Две двери",
                  [5] = "Лифт", [6] = "Шкафчики" }

-- Status codes of a class-6 status reply (command 31).
local STATUS_TEXT = {
    [0] = "Не соответствует Nключей", [1] = "Много ключей в массиве", [2] = "Нет ключа",
    [3] = "Много байтов для записи", [4] = "Недопустимая команда", [5] = "Недопустимая длина ключа",
    [6] = "Недопустимый номер реле", [7] = "Обрабатывается 7 приоритет", [8] = "Неверный N блока hex",
    [9] = "Ошибка KSсвязи", [10] = "Нет событий", [11] = "Ошибка KSобщ", [12] = "Ошибка KSкод",
    [13] = "Ошибка KSобщ+KSкод", [14] = "Ошибка версии платы", [15] = "Ошибка типа прогр.",
    [16] = "Ошибка SID",
}

-- Firmware blocks (class 7).
local FW_PAGE_START, FW_DATA, FW_PAGE_END, FW_IMAGE_END, CMD_STATUS = 29, 19, 20, 21, 31
local FW_BLOCKS = { [FW_PAGE_START] = "page start", [FW_DATA] = "data", [FW_PAGE_END] = "page end",
                    [FW_IMAGE_END] = "image end" }

-- Reader boot loader and information (RBus frames).
local RDR_WRITE, RDR_RESUME, RDR_BOOT, RDR_APP, RDR_INFO = 0x0B, 0x0C, 0x0D, 0x0E, 0x0F
local RDR_COMMANDS = { [RDR_WRITE] = "write block", [RDR_RESUME] = "resume after pause",
                       [RDR_BOOT] = "enter boot loader", [RDR_APP] = "leave boot loader",
                       [RDR_INFO] = "reader information" }
local RDR_ERRORS = { [1] = "ERROR MODEL", [2] = "ERROR DEVICE", [3] = "ERROR BLOCK GOING IN BOOT",
                     [8] = "ERROR DECODE BLOCK", [10] = "ERROR NUM BLOCK", [11] = "ERROR CS BLOCK" }
local RDR_MODELS = { [0] = "RD-A1", [10] = "RD-B1", [11] = "RD-B2", [12] = "RD-C1 (Key)", [13] = "RD-C2 (Key)",
                     [14] = "RD-A1", [15] = "RD-D1", [16] = "RD-E1 USB", [17] = "RD-E2 USB",
                     [18] = "RD-B2 (BIO)", [19] = "RD-B2 (QR)", [61] = "ZV-Lock" }
local RDR_ACK = 6

---------------------------------------------------------------------------------------
-- Fields
---------------------------------------------------------------------------------------

local f = zv.fields
local function field(kind, abbr, ...) local pf = ProtoField[kind](abbr, ...); f[abbr] = pf; return pf end

local F = {
    kind = field("string", "zv.kind", "Datagram"),
    to_device = field("bool", "zv.to_device", "To the device"),

    disc_ip = field("ipv4", "zv.disc.ip", "Address"),
    disc_mask = field("ipv4", "zv.disc.mask", "Mask"),
    disc_gw = field("ipv4", "zv.disc.gw", "Gateway"),
    disc_port = field("uint16", "zv.disc.port", "Port", base.DEC),
    disc_mac = field("string", "zv.disc.mac", "MAC"),
    disc_hw = field("uint8", "zv.disc.hw", "Hardware code", base.DEC),
    disc_fw = field("string", "zv.disc.fw", "Firmware"),
    disc_extra = field("ipv4", "zv.disc.extra_ip", "Further address"),
    disc_sum_ok = field("bool", "zv.disc.sum_ok", "Byte sum is 0"),

    set_ip = field("ipv4", "zv.set.ip", "New address"),
    set_mask = field("ipv4", "zv.set.mask", "New mask"),
    set_gw = field("ipv4", "zv.set.gw", "New gateway"),
    set_port = field("uint16", "zv.set.port", "Port", base.DEC),
    set_mac = field("string", "zv.set.mac", "MAC of the device to take the settings"),
    set_extra = field("ipv4", "zv.set.extra_ip", "Further address"),
    set_checksum = field("uint8", "zv.set.checksum", "Checksum", base.HEX),
    set_sum_ok = field("bool", "zv.set.sum_ok", "Byte sum is 0"),

    can_seq = field("uint16", "zv.can.seq", "Sequence number", base.DEC),
    can_len = field("uint8", "zv.can.len", "Data length", base.DEC),
    can_ext = field("bool", "zv.can.extended", "Extended identifier"),
    can_id = field("uint32", "zv.can.id", "Identifier", base.HEX),
    can_class = field("uint8", "zv.can.class", "Class", base.DEC),
    can_bus = field("uint8", "zv.can.bus", "Bus address", base.DEC),
    can_sub = field("uint8", "zv.can.sub", "Sub-code", base.DEC),
    can_param = field("uint8", "zv.can.param", "Parameter byte", base.HEX),
    can_cmd = field("uint8", "zv.can.cmd", "Command", base.DEC),
    can_what = field("string", "zv.can.what", "Meaning"),
    can_data = field("bytes", "zv.can.data", "Data"),
    can_checksum = field("uint8", "zv.can.checksum", "Checksum", base.HEX),
    can_checksum_ok = field("bool", "zv.can.checksum_ok", "Checksum is right"),
    can_retrans = field("framenum", "zv.can.retransmission_of", "Retransmission of frame"),
    can_acked_in = field("framenum", "zv.can.acked_in", "Acknowledged in frame", base.NONE,
                         frametype and frametype.RESPONSE or nil),
    can_serial = field("string", "zv.can.serial", "Serial bytes"),
    can_typeap = field("string", "zv.can.type_ap", "Access-point type"),
    can_fw = field("string", "zv.can.fw", "Firmware"),
    can_type = field("uint8", "zv.can.type", "Controller type code", base.DEC),
    can_keys = field("uint32", "zv.can.keys", "Keys", base.DEC),
    can_status = field("uint8", "zv.can.status", "Status code", base.DEC),
    can_status_text = field("string", "zv.can.status_text", "Status"),
    svc_power = field("uint8", "zv.svc.power_channel", "Power channel (255: whole controller)", base.DEC),
    svc_key = field("uint64", "zv.svc.key", "Key number", base.DEC),
    svc_exit = field("bool", "zv.svc.exit", "Exit reader"),
    svc_face = field("bool", "zv.svc.face", "Face"),

    fw_block = field("string", "zv.fw.block", "Firmware block"),
    fw_page = field("uint16", "zv.fw.page", "Page", base.DEC),
    fw_pos = field("uint32", "zv.fw.pos", "Position of the first image byte", base.DEC),
    fw_after = field("uint8", "zv.fw.after_low", "Position after the block, low byte", base.DEC),
    fw_bytes = field("uint8", "zv.fw.count", "Image bytes", base.DEC),
    fw_image = field("bytes", "zv.fw.image", "Image bytes"),

    ack_seq = field("uint16", "zv.ack.seq", "Sequence number", base.DEC),
    ack_status = field("uint8", "zv.ack.status", "Status (1: taken)", base.DEC),
    ack_of = field("framenum", "zv.ack.of", "Acknowledges frame", base.NONE,
                   frametype and frametype.ACK or nil),

    relay_op = field("uint8", "zv.relay.op", "Relay operation", base.HEX),
    relay_chan = field("uint8", "zv.relay.chan", "RBus channel", base.DEC),
    rbus_cmd = field("uint8", "zv.rbus.cmd", "Command", base.HEX),
    rbus_what = field("string", "zv.rbus.what", "Meaning"),
    rbus_error = field("bool", "zv.rbus.error", "Error reply"),
    rbus_len = field("uint8", "zv.rbus.len", "Payload length", base.DEC),
    rbus_payload = field("bytes", "zv.rbus.payload", "Payload"),
    rbus_crc_a = field("uint8", "zv.rbus.crc_a", "CRC-A (payload)", base.HEX),
    rbus_crc_a_ok = field("bool", "zv.rbus.crc_a_ok", "CRC-A is right"),
    rbus_crc_b = field("uint8", "zv.rbus.crc_b", "CRC-B (frame)", base.HEX),
    rbus_crc_b_ok = field("bool", "zv.rbus.crc_b_ok", "CRC-B is right"),
    rdr_block = field("uint16", "zv.rdr.block", "Block number", base.DEC),
    rdr_data = field("bytes", "zv.rdr.data", "Block data"),
    rdr_status = field("uint8", "zv.rdr.status", "Status", base.DEC),
    rdr_status_text = field("string", "zv.rdr.status_text", "Meaning of the status"),
    rdr_ack = field("bool", "zv.rdr.ack", "Acknowledge"),
    rdr_model = field("string", "zv.rdr.model", "Reader model"),
    rdr_fw = field("string", "zv.rdr.fw", "Reader firmware"),
}

local E = {
    malformed = ProtoExpert.new("zv.malformed", "Malformed datagram", expert.group.MALFORMED, expert.severity.ERROR),
    bad_sum = ProtoExpert.new("zv.bad_sum", "Byte sum is not 0", expert.group.CHECKSUM, expert.severity.ERROR),
    bad_checksum = ProtoExpert.new("zv.bad_checksum", "Wrong frame checksum", expert.group.CHECKSUM,
                                   expert.severity.ERROR),
    bad_crc = ProtoExpert.new("zv.bad_crc", "Wrong RBus CRC", expert.group.CHECKSUM, expert.severity.ERROR),
    unknown = ProtoExpert.new("zv.unknown", "Datagram of no known kind", expert.group.UNDECODED, expert.severity.WARN),
    unmatched_ack = ProtoExpert.new("zv.unmatched_ack", "Acknowledgement of no datagram in the trace",
                                    expert.group.SEQUENCE, expert.severity.WARN),
    bad_ack = ProtoExpert.new("zv.bad_ack", "Acknowledgement status is not 1", expert.group.SEQUENCE,
                              expert.severity.WARN),
    retransmission = ProtoExpert.new("zv.retransmission", "Retransmission", expert.group.SEQUENCE,
                                     expert.severity.NOTE),
    status = ProtoExpert.new("zv.status_reply", "Controller status reply", expert.group.RESPONSE_CODE,
                             expert.severity.WARN),
    reader_error = ProtoExpert.new("zv.reader_error", "Reader error reply", expert.group.RESPONSE_CODE,
                                   expert.severity.WARN),
}
zv.experts = { E.malformed, E.bad_sum, E.bad_checksum, E.bad_crc, E.unknown, E.unmatched_ack, E.bad_ack,
               E.retransmission, E.status, E.reader_error }

---------------------------------------------------------------------------------------
-- Arithmetic helpers (no bit operators)
---------------------------------------------------------------------------------------

local function shr(v, n) return math.floor(v / 2 ^ n) end
local function low(v, n) return v % 2 ^ n end
local function bitset(v, n) return low(shr(v, n), 1) == 1 end

local function xor8(a, b)
    local r, p = 0, 1
    for _ = 0, 7 do
        if a % 2 ~= b % 2 then r = r + p end
        a, b, p = math.floor(a / 2), math.floor(b / 2), p * 2
    end
    return r
end

-- CRC-8 of the 1-Wire bus (reflected 0x8C, initial 0), over a Lua list of byte values.
local function crc8(bytes, from, to)
    local crc = 0
    for i = from, to do
        local d = bytes[i]
        for _ = 1, 8 do
            local mix = crc % 2 ~= d % 2
            crc = math.floor(crc / 2)
            if mix then crc = xor8(crc, 0x8C) end
            d = math.floor(d / 2)
        end
    end
    return crc
end

local function bytes_of(tvb, from, count)
    local out = {}
    for i = 0, count - 1 do out[i] = tvb(from + i, 1):uint() end
    return out
end

local function byte_sum(tvb, count)
    local s = 0
    for i = 0, count - 1 do s = s + tvb(i, 1):uint() end
    return s % 256
end

local function mac_reversed(tvb, from)
    local parts = {}
    for i = 5, 0, -1 do parts[#parts + 1] = string.format("%02X", tvb(from + i, 1):uint()) end
    return table.concat(parts, "-")
end

---------------------------------------------------------------------------------------
-- State kept over the first pass: acknowledgements, retransmissions, firmware positions
---------------------------------------------------------------------------------------

local sent = {}          -- conversation|seq -> { frame = first frame, bytes = hex, last = latest frame }
local ack_of = {}        -- ack frame -> request frame
local acked_in = {}      -- request frame -> ack frame
local retrans_of = {}    -- frame -> first frame with the same datagram
local fw_next = {}       -- conversation|bus -> position of the next image byte
local fw_pos = {}        -- frame -> position of its first image byte

function zv.init()
    sent, ack_of, acked_in, retrans_of, fw_next, fw_pos = {}, {}, {}, {}, {}, {}
end

local function conv_key(tool, tool_port, device)
    return tostring(tool) .. ":" .. tostring(tool_port) .. "|" .. tostring(device)
end

---------------------------------------------------------------------------------------
-- Discovery and network settings
---------------------------------------------------------------------------------------

local function dissect_discovery_reply(tvb, pinfo, tree, n)
    tree:add(F.kind, DATAGRAM_KINDS.disc_reply)
    tree:add(F.disc_ip, tvb(0, 4))
    tree:add(F.disc_mask, tvb(4, 4))
    tree:add(F.disc_gw, tvb(8, 4))
    tree:add_le(F.disc_port, tvb(16, 2))
    local mac = mac_reversed(tvb, 18)
    tree:add(F.disc_mac, tvb(18, 6), mac)
    tree:add(F.disc_hw, tvb(25, 1))
    local fw = tvb(26, 1):uint() .. "." .. tvb(27, 1):uint()
    tree:add(F.disc_fw, tvb(26, 2), fw)
    if n == 46 then
        for i = 0, 3 do tree:add(F.disc_extra, tvb(28 + 4 * i, 4)) end
    end
    local ok = byte_sum(tvb, n) == 0
    local item = tree:add(F.disc_sum_ok, tvb(0, n), ok)
    if not ok then item:add_proto_expert_info(E.bad_sum) end
    pinfo.cols.info:set(string.format("Discovery reply (%d bytes) %s MAC %s fw %s%s", n,
        tostring(tvb(0, 4):ipv4()), mac, fw, ok and "" or " [bad byte sum]"))
end

local function dissect_settings(tvb, pinfo, tree)
    tree:add(F.kind, DATAGRAM_KINDS.settings)
    tree:add(F.set_ip, tvb(0, 4))
    tree:add(F.set_mask, tvb(4, 4))
    tree:add(F.set_gw, tvb(8, 4))
    tree:add_le(F.set_port, tvb(16, 2))
    local mac = mac_reversed(tvb, 18)
    tree:add(F.set_mac, tvb(18, 6), mac)
    for i = 0, 3 do tree:add(F.set_extra, tvb(24 + 4 * i, 4)) end
    tree:add(F.set_checksum, tvb(41, 1))
    local ok = byte_sum(tvb, 42) == 0
    local item = tree:add(F.set_sum_ok, tvb(0, 42), ok)
    if not ok then item:add_proto_expert_info(E.bad_sum) end
    pinfo.cols.info:set(string.format("Network settings for %s: %s mask %s gw %s%s", mac,
        tostring(tvb(0, 4):ipv4()), tostring(tvb(4, 4):ipv4()), tostring(tvb(8, 4):ipv4()),
        ok and "" or " [bad byte sum]"))
end

---------------------------------------------------------------------------------------
-- CAN datagrams and acknowledgements
---------------------------------------------------------------------------------------

-- Decodes the frame of a request (tool to device); returns a short text for the info column.
local function can_request(tvb, pinfo, tree, c, key)
    local d, len = c.data, c.len
    if not c.ext then
        if c.class == 3 and c.cmd == 0 and len == 0 then return "enumerate controllers" end
        if c.class == 3 and c.cmd == 0 and len == 6 then
            local serial = string.format("%02X-%02X-%02X", d[2], d[1], d[0])
            tree:add(F.can_serial, tvb(8, 3), serial)
            return "identify controller " .. serial
        end
        return string.format("standard frame class %d command %d", c.class, c.cmd)
    end
    -- Extended requests carry a checksum in data byte 0.
    if len >= 1 then
        local s = c.bus + c.param + c.cmd
        for i = 1, len - 1 do s = s + d[i] end
        local ok = (s + d[0]) % 256 == 0
        tree:add(F.can_checksum, tvb(8, 1))
        local item = tree:add(F.can_checksum_ok, tvb(8, 1), ok)
        if not ok then item:add_proto_expert_info(E.bad_checksum) end
    end
    if c.class == 7 and FW_BLOCKS[c.cmd] then
        local name = FW_BLOCKS[c.cmd]
        tree:add(F.fw_block, tvb(4, 1), name)
        local first, n, pos
        local pkey = key .. "|" .. c.bus
        if c.cmd == FW_PAGE_START then
            local page = d[1] + 256 * d[2]
            tree:add_le(F.fw_page, tvb(9, 2))
            first, n = 3, math.max(len - 3, 0)
            pos = page * 256
        elseif c.cmd == FW_DATA then
            first, n = 1, math.max(len - 1, 0)
        else
            tree:add(F.fw_after, tvb(9, 1))
            first, n = 2, math.max(len - 2, 0)
        end
        if not pinfo.visited then
            local orig = retrans_of[pinfo.number]
            if orig then
                fw_pos[pinfo.number] = fw_pos[orig]
            else
                if pos == nil then pos = fw_next[pkey] end
                fw_pos[pinfo.number] = pos
                if pos ~= nil then fw_next[pkey] = pos + n end
            end
        end
        pos = fw_pos[pinfo.number]
        if pos ~= nil then tree:add(F.fw_pos, tvb(4, 4), pos) end
        tree:add(F.fw_bytes, tvb(2, 1), n)
        if n > 0 then tree:add(F.fw_image, tvb(8 + first, n)) end
        return string.format("%s%s, %d image bytes", name, pos and (" at " .. pos) or "", n)
    end
    if c.class == 6 then
        local names = { [3] = "type and serial", [4] = "bus address, type and firmware", [9] = "key statistics" }
        return "ask " .. (names[c.cmd] or ("command " .. c.cmd))
    end
    if c.class == 1 and c.cmd == 33 and len >= 2 then
        tree:add(F.svc_power, tvb(9, 1))
        return d[1] == 255 and "reboot controller" or ("reboot power channel " .. d[1])
    end
    if c.class == 1 and c.cmd == 31 and len >= 7 then
        local key48 = UInt64(0)
        for i = 6, 1, -1 do key48 = key48 * 256 + d[i] end
        tree:add(F.svc_key, tvb(9, 6), key48)
        tree:add(F.svc_exit, tvb(5, 1), bitset(c.param, 0))
        tree:add(F.svc_face, tvb(5, 1), bitset(c.param, 1))
        return "test key " .. tostring(key48)
    end
    return string.format("class %d command %d", c.class, c.cmd)
end

-- Decodes a frame from the bus (device to tool).
local function can_reply(tvb, pinfo, tree, c)
    local d = c.data
    if not c.ext then return string.format("standard frame class %d command %d", c.class, c.cmd) end
    if c.class == 3 then
        local part = string.format("%02X-%02X-%02X", c.bus, c.param, c.cmd)
        if c.sub == 0 then
            tree:add(F.can_serial, tvb(4, 4), part)
            return "announcement, low serial " .. part
        elseif c.sub == 1 then
            tree:add(F.can_serial, tvb(4, 4), part)
            return "announcement, high serial " .. part
        elseif c.sub == 2 then
            local ap = TYPE_AP[c.param] or "Неизв."
            local fw = d[1] .. "." .. d[2]
            tree:add(F.can_typeap, tvb(5, 1), ap)
            tree:add(F.can_fw, tvb(9, 2), fw)
            return string.format("identification: bus %d, %s, fw %s", c.bus, ap, fw)
        end
        return "class 3 sub-code 3"
    end
    if c.class == 6 then
        if c.cmd == CMD_STATUS then
            local text = STATUS_TEXT[c.param] or ("Неизвестная ошибка " .. c.param)
            tree:add(F.can_status, tvb(5, 1), c.param)
            local item = tree:add(F.can_status_text, tvb(5, 1), text)
            item:add_proto_expert_info(E.status, "Status " .. c.param .. ": " .. text)
            return "status " .. c.param .. ": " .. text
        elseif c.cmd == 3 then
            tree:add(F.can_type, tvb(5, 1), c.param)
            local serial = string.format("%02X-%02X-%02X-%02X-%02X-%02X", d[1], d[2], d[3], d[4], d[5], d[6])
            tree:add(F.can_serial, tvb(9, 6), serial)
            return "type " .. c.param .. ", serial " .. serial
        elseif c.cmd == 4 then
            local ap = TYPE_AP[low(d[1], 4)] or "Неизв."
            local fw = d[5] .. "." .. d[6]
            tree:add(F.can_typeap, tvb(9, 1), ap)
            tree:add(F.can_fw, tvb(13, 2), fw)
            return string.format("bus %d, %s, fw %s", c.param, ap, fw)
        elseif c.cmd == 9 then
            local keys = d[1] + 256 * d[2]
            if c.len ~= 7 then keys = keys + 65536 * d[7] end
            tree:add(F.can_keys, tvb(9, 2), keys)
            return "keys " .. keys
        end
        return "class 6 command " .. c.cmd
    end
    if c.class == 7 and c.cmd == CMD_STATUS then return "page accepted" end
    return string.format("class %d command %d", c.class, c.cmd)
end

local function dissect_can(tvb, pinfo, tree, to_device)
    tree:add(F.kind, DATAGRAM_KINDS.can)
    local c = {}
    c.seq = tvb(0, 2):le_uint()
    c.len = tvb(2, 1):uint()
    c.ext = bitset(tvb(3, 1):uint(), 7)
    c.id = tvb(4, 4):le_uint()
    c.data = bytes_of(tvb, 8, 8)
    tree:add_le(F.can_seq, tvb(0, 2))
    local len_item = tree:add(F.can_len, tvb(2, 1))
    if c.len > 8 then len_item:add_proto_expert_info(E.malformed, "Data length above 8") end
    tree:add(F.can_ext, tvb(3, 1), c.ext)
    tree:add_le(F.can_id, tvb(4, 4))
    if c.ext then
        c.class = low(shr(c.id, 26), 3)
        c.bus = low(shr(c.id, 18), 8)
        c.sub = low(shr(c.id, 16), 2)
        c.param = low(shr(c.id, 8), 8)
        c.cmd = low(c.id, 8)
        tree:add(F.can_class, tvb(7, 1), c.class)
        tree:add(F.can_bus, tvb(6, 2), c.bus)
        tree:add(F.can_sub, tvb(6, 1), c.sub)
        tree:add(F.can_param, tvb(5, 1), c.param)
    else
        c.class = low(shr(c.id, 8), 3)
        c.bus, c.sub, c.param = 0, 0, 0
        c.cmd = low(c.id, 8)
        tree:add(F.can_class, tvb(5, 1), c.class)
    end
    tree:add(F.can_cmd, tvb(4, 1), c.cmd)
    tree:add(F.can_data, tvb(8, 8))
    c.len = math.min(c.len, 8)

    local what
    if to_device then
        local key = conv_key(pinfo.src, pinfo.src_port, pinfo.dst)
        if not pinfo.visited then
            local skey = key .. "|" .. c.seq
            local hex = tostring(tvb:bytes())
            local prev = sent[skey]
            if prev and prev.bytes == hex then
                retrans_of[pinfo.number] = prev.frame
                prev.last = pinfo.number
            else
                sent[skey] = { frame = pinfo.number, bytes = hex, last = pinfo.number }
            end
        end
        local orig = retrans_of[pinfo.number]
        if orig then
            local item = tree:add(F.can_retrans, tvb(0, 2), orig)
            item:add_proto_expert_info(E.retransmission, "Retransmission of frame " .. orig)
        end
        if acked_in[pinfo.number] then tree:add(F.can_acked_in, tvb(0, 2), acked_in[pinfo.number]) end
        what = can_request(tvb, pinfo, tree, c, key)
    else
        what = can_reply(tvb, pinfo, tree, c)
    end
    tree:add(F.can_what, tvb(4, 4), what)
    local cls = CLASS_NAMES[c.class] and (" " .. CLASS_NAMES[c.class]) or ""
    pinfo.cols.info:set(string.format("%s #%d%s%s bus %d: %s", to_device and "CAN" or "CAN reply", c.seq,
        retrans_of[pinfo.number] and " [retransmission]" or "", cls, c.bus, what))
end

local function dissect_ack(tvb, pinfo, tree)
    tree:add(F.kind, DATAGRAM_KINDS.ack)
    local seq = tvb(0, 2):le_uint()
    local status = tvb(2, 1):uint()
    tree:add_le(F.ack_seq, tvb(0, 2))
    local st = tree:add(F.ack_status, tvb(2, 1))
    if status ~= 1 then st:add_proto_expert_info(E.bad_ack) end
    if not pinfo.visited then
        local entry = sent[conv_key(pinfo.dst, pinfo.dst_port, pinfo.src) .. "|" .. seq]
        if entry then
            ack_of[pinfo.number] = entry.last
            if not acked_in[entry.last] then acked_in[entry.last] = pinfo.number end
        end
    end
    local req = ack_of[pinfo.number]
    if req then
        tree:add(F.ack_of, tvb(0, 2), req)
    else
        tree:add_proto_expert_info(E.unmatched_ack, "No datagram with sequence number " .. seq .. " in the trace")
    end
    pinfo.cols.info:set(string.format("Ack #%d status %d%s", seq, status,
        req and (" (frame " .. req .. ")") or " [no such datagram]"))
end

---------------------------------------------------------------------------------------
-- RBus relay and the readers' boot loader
---------------------------------------------------------------------------------------

-- Decodes the RBus frame at offset `at`; returns a short text.
local function dissect_rbus(tvb, pinfo, tree, at, to_device)
    local avail = tvb:len() - at
    if avail < 3 then
        tree:add_proto_expert_info(E.malformed, "No room for an RBus frame")
        return "no frame"
    end
    local cmd = tvb(at, 1):uint()
    local len = tvb(at + 1, 1):uint()
    local size = len == 0 and 3 or len + 4
    local sub = tree:add(zv, tvb(at, math.min(size, avail)), "RBus frame")
    local base_cmd = low(cmd, 7)
    local is_error = not to_device and bitset(cmd, 7)
    sub:add(F.rbus_cmd, tvb(at, 1))
    if not to_device then sub:add(F.rbus_error, tvb(at, 1), is_error) end
    local len_item = sub:add(F.rbus_len, tvb(at + 1, 1))
    if size > avail then
        len_item:add_proto_expert_info(E.malformed, "Frame of " .. size .. " bytes in " .. avail)
        return "frame longer than the datagram"
    end
    local b = bytes_of(tvb, at, size)
    if len > 0 then
        sub:add(F.rbus_payload, tvb(at + 2, len))
        local ok_a = crc8(b, 2, 1 + len) == b[2 + len]
        sub:add(F.rbus_crc_a, tvb(at + 2 + len, 1))
        local ia = sub:add(F.rbus_crc_a_ok, tvb(at + 2 + len, 1), ok_a)
        if not ok_a then ia:add_proto_expert_info(E.bad_crc, "CRC-A is wrong") end
    end
    local ok_b = crc8(b, 0, size - 2) == b[size - 1]
    sub:add(F.rbus_crc_b, tvb(at + size - 1, 1))
    local ib = sub:add(F.rbus_crc_b_ok, tvb(at + size - 1, 1), ok_b)
    if not ok_b then ib:add_proto_expert_info(E.bad_crc, "CRC-B is wrong") end

    local name = RDR_COMMANDS[base_cmd] or string.format("command 0x%02X", base_cmd)
    local what = name
    if to_device then
        if cmd == RDR_WRITE and len >= 2 then
            local block = b[2] + 256 * b[3]
            sub:add_le(F.rdr_block, tvb(at + 2, 2))
            if len > 2 then sub:add(F.rdr_data, tvb(at + 4, len - 2)) end
            what = string.format("write block %d, %d bytes", block, len - 2)
        end
    elseif is_error then
        local code = len >= 1 and b[2] or 0
        local text = RDR_ERRORS[code] or "Неизвестная ошибка"
        if len >= 3 then
            sub:add_le(F.rdr_block, tvb(at + 3, 2))
            if code == 10 then text = text .. " " .. (b[3] + 256 * b[4]) end
        end
        if len >= 1 then sub:add(F.rdr_status, tvb(at + 2, 1)) end
        local item = sub:add(F.rdr_status_text, tvb(at, 1), text)
        item:add_proto_expert_info(E.reader_error, name .. ": " .. text)
        what = name .. " error: " .. text
    elseif len == 1 and b[2] == RDR_ACK then
        sub:add(F.rdr_ack, tvb(at + 2, 1), true)
        what = name .. ": acknowledged"
    elseif len == 1 then
        sub:add(F.rdr_status, tvb(at + 2, 1))
        what = name .. ": switching"
    elseif base_cmd == RDR_INFO and len >= 8 then
        local minor, major, typ = b[6], b[7], b[9]
        local model = RDR_MODELS[typ] or "Неизв."
        local fw = major .. "." .. minor
        sub:add(F.rdr_model, tvb(at + 9, 1), model)
        sub:add(F.rdr_fw, tvb(at + 6, 2), fw)
        what = "reader " .. model .. " fw " .. fw
    elseif len == 3 then
        local status, block = b[2], b[3] + 256 * b[4]
        local meaning
        if base_cmd == RDR_RESUME then
            meaning = status == 0x0B and "resumed" or "not resumed"
        elseif status == 1 then
            meaning = "pause requested"
        elseif status == 5 then
            meaning = "end of loading"
        else
            meaning = "block accepted"
        end
        sub:add(F.rdr_status, tvb(at + 2, 1))
        sub:add(F.rdr_status_text, tvb(at + 2, 1), meaning)
        sub:add_le(F.rdr_block, tvb(at + 3, 2))
        what = string.format("%s: block %d %s", name, block, meaning)
    end
    sub:add(F.rbus_what, tvb(at, 1), what)
    sub:append_text(": " .. what)
    return what .. ((ok_b and (len == 0 or crc8(b, 2, 1 + len) == b[2 + len])) and "" or " [bad CRC]")
end

local function dissect_relay(tvb, pinfo, tree, to_device)
    if to_device then
        local op = tvb(0, 1):uint()
        if op == 0xAB then
            tree:add(F.kind, DATAGRAM_KINDS.relay_close)
            tree:add(F.relay_op, tvb(0, 1))
            pinfo.cols.info:set("RBus relay closing")
            return
        end
        tree:add(F.kind, DATAGRAM_KINDS.relay)
        local op_item = tree:add(F.relay_op, tvb(0, 1))
        if op ~= 0xAA then op_item:add_proto_expert_info(E.unknown, "Unknown relay operation") end
        local chan = tvb(1, 1):uint()
        tree:add(F.relay_chan, tvb(1, 1))
        local what = dissect_rbus(tvb, pinfo, tree, 2, true)
        pinfo.cols.info:set(string.format("RBus ch %d: %s", chan, what))
    else
        tree:add(F.kind, DATAGRAM_KINDS.relay_reply)
        local what = dissect_rbus(tvb, pinfo, tree, 2, false)
        pinfo.cols.info:set("RBus reply: " .. what)
    end
end

---------------------------------------------------------------------------------------
-- Entry
---------------------------------------------------------------------------------------

local function dissect(tvb, pinfo, tree)
    local to_device = pinfo.dst_port == PORT
    local n = tvb:reported_length_remaining()
    local have = tvb:len()
    tree:add(F.to_device, tvb(0, 0), to_device)
    if have < n then
        tree:add_proto_expert_info(E.malformed, "Datagram cut short in the trace (" .. have .. " of " .. n .. " bytes)")
        pinfo.cols.info:set("Datagram cut short")
        return
    end
    if to_device and n == 2 and tvb(0, 2):string() == "ZV" then
        tree:add(F.kind, DATAGRAM_KINDS.disc_req)
        pinfo.cols.info:set("Discovery request" .. (tostring(pinfo.dst) == "255.255.255.255" and " (broadcast)" or ""))
    elseif not to_device and (n == 30 or n == 46) then
        dissect_discovery_reply(tvb, pinfo, tree, n)
    elseif to_device and n == 42 then
        dissect_settings(tvb, pinfo, tree)
    elseif n == 16 then
        dissect_can(tvb, pinfo, tree, to_device)
    elseif not to_device and n == 4 then
        dissect_ack(tvb, pinfo, tree)
    elseif n == 40 then
        dissect_relay(tvb, pinfo, tree, to_device)
    else
        tree:add(F.kind, DATAGRAM_KINDS.unknown)
        tree:add_proto_expert_info(E.unknown, "No datagram of " .. n .. " bytes in this direction")
        pinfo.cols.info:set(string.format("Unknown datagram of %d bytes", n))
    end
end

function zv.dissector(tvb, pinfo, root)
    pinfo.cols.protocol:set("ZV")
    local tree = root:add(zv, tvb())
    local ok, err = pcall(dissect, tvb, pinfo, tree)
    if not ok then
        tree:add_proto_expert_info(E.malformed, "Malformed datagram: " .. tostring(err))
        pinfo.cols.info:append(" [malformed]")
    end
    return tvb:len()
end

DissectorTable.get("udp.port"):add(PORT, zv)
