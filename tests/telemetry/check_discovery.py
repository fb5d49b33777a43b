#!/usr/bin/python3
"""Home Assistant's view of what a station published.

Reads a JSON file {"configs": {topic: config}, "states": {topic: [payload, ...]}}
and checks each sensor configuration against what Home Assistant's MQTT
discovery and sensor documentation accept (keys, device and state classes, the
units of a device class, ids), then renders every value template with Jinja2
against every payload seen on its state topic, as Home Assistant does with
value_json. A rendering must be a number, or "None" (Home Assistant's
"unknown") exactly where the payload holds null. Prints one line of counts;
exits 1 with the faults listed.
"""
import json
import math
import re
import sys

import jinja2

# MQTT sensor configuration keys (long forms) and device keys.
SENSOR_KEYS = {
    "availability", "availability_mode", "availability_template", "availability_topic", "default_entity_id",
    "device", "device_class", "enabled_by_default", "encoding", "entity_category", "entity_picture",
    "expire_after", "force_update", "icon", "json_attributes_template", "json_attributes_topic",
    "last_reset_value_template", "name", "object_id", "options", "origin", "payload_available",
    "payload_not_available", "platform", "qos", "state_class", "state_topic", "suggested_display_precision",
    "unique_id", "unit_of_measurement", "value_template",
}
DEVICE_KEYS = {
    "configuration_url", "connections", "hw_version", "identifiers", "manufacturer", "model", "model_id",
    "name", "serial_number", "suggested_area", "sw_version", "via_device",
}
STATE_CLASSES = {"measurement", "measurement_angle", "total", "total_increasing"}
# Sensor device classes and, for those with fixed units, the units they accept.
DEVICE_CLASSES = {
    "apparent_power", "aqi", "area", "atmospheric_pressure", "battery", "blood_glucose_concentration",
    "carbon_dioxide", "carbon_monoxide", "conductivity", "current", "data_rate", "data_size", "date",
    "distance", "duration", "energy", "energy_distance", "energy_storage", "enum", "frequency", "gas",
    "humidity", "illuminance", "irradiance", "moisture", "monetary", "nitrogen_dioxide", "nitrogen_monoxide",
    "nitrous_oxide", "ozone", "ph", "pm1", "pm10", "pm25", "power", "power_factor", "precipitation",
    "precipitation_intensity", "pressure", "reactive_energy", "reactive_power", "signal_strength",
    "sound_pressure", "speed", "sulphur_dioxide", "temperature", "timestamp", "volatile_organic_compounds",
    "volatile_organic_compounds_parts", "voltage", "volume", "volume_flow_rate", "volume_storage", "water",
    "weight", "wind_direction", "wind_speed",
}
UNITS = {
    "voltage": {"V", "mV", "µV", "kV", "MV"},
    "current": {"A", "mA"},
    "temperature": {"°C", "°F", "K"},
}
ID = re.compile(r"^[A-Za-z0-9_-]+$")
CONFIG_TOPIC = re.compile(r"^homeassistant/sensor/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/config$")
FIELD = re.compile(r"value_json\.([a-z_]+)(?:\[(\d+)\])?")


def main():
    data = json.load(open(sys.argv[1], encoding="utf-8"))
    faults = []
    env = jinja2.Environment()
    unique_ids = set()
    rendered = nones = 0
    for topic, c in data["configs"].items():
        where = topic
        if not CONFIG_TOPIC.match(topic):
            faults.append(f"{where}: topic")
        for k in c:
            if k not in SENSOR_KEYS:
                faults.append(f"{where}: unknown key {k}")
        for k in c.get("device", {}):
            if k not in DEVICE_KEYS:
                faults.append(f"{where}: unknown device key {k}")
        for k in ("name", "unique_id", "state_topic", "availability_topic", "device"):
            if k not in c:
                faults.append(f"{where}: no {k}")
        if not c.get("device", {}).get("identifiers"):
            faults.append(f"{where}: device without identifiers")
        cls = c.get("device_class")
        if cls not in DEVICE_CLASSES:
            faults.append(f"{where}: device class {cls}")
        if cls in UNITS and c.get("unit_of_measurement") not in UNITS[cls]:
            faults.append(f"{where}: unit {c.get('unit_of_measurement')} for {cls}")
        if c.get("state_class") not in STATE_CLASSES:
            faults.append(f"{where}: state class {c.get('state_class')}")
        if not ID.match(c.get("unique_id", "")):
            faults.append(f"{where}: unique_id {c.get('unique_id')}")
        if c.get("unique_id") in unique_ids:
            faults.append(f"{where}: unique_id used twice")
        unique_ids.add(c.get("unique_id"))

        template = env.from_string(c["value_template"])
        field = FIELD.search(c["value_template"])
        payloads = data["states"].get(c["state_topic"], [])
        if not payloads:
            faults.append(f"{where}: nothing on {c['state_topic']}")
        for p in payloads:
            value_json = json.loads(p)
            try:
                out = template.render(value_json=value_json).strip()
            except Exception as e:  # what Home Assistant logs as a warning
                faults.append(f"{where}: {c['value_template']} on {p}: {type(e).__name__}: {e}")
                continue
            rendered += 1
            v = value_json.get(field.group(1)) if field else None
            if field and field.group(2) is not None:
                i = int(field.group(2))
                v = v[i] if isinstance(v, list) and i < len(v) else None
            if v is None:
                nones += 1
                if out != "None":
                    faults.append(f"{where}: {c['value_template']} gives {out!r} for null")
                continue
            try:
                if not math.isfinite(float(out)):
                    raise ValueError
            except ValueError:
                faults.append(f"{where}: {c['value_template']} gives {out!r} on {p}")
    print(json.dumps({"configs": len(data["configs"]), "rendered": rendered, "none": nones}))
    for f in faults[:50]:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
