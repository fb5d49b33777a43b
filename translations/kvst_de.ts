<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>ActionsPage</name>
    <message>
        <source>Actions</source>
        <translation>Aktionen</translation>
    </message>
    <message>
        <source>Enable test mode</source>
        <translation>Testmodus ein</translation>
    </message>
    <message>
        <source>End test mode</source>
        <translation>Testmodus aus</translation>
    </message>
    <message>
        <source>Balancing Load ON</source>
        <translation>Ausgleichslast EIN</translation>
    </message>
    <message>
        <source>Balancing Load OFF</source>
        <translation>Ausgleichslast AUS</translation>
    </message>
    <message>
        <source>Garbage</source>
        <translation>Datenmüll</translation>
    </message>
</context>
<context>
    <name>BatteryTesterPage</name>
    <message>
        <source>System</source>
        <translation>System</translation>
    </message>
    <message>
        <source>Setpoint correction</source>
        <translation>Sollwertkorrektur</translation>
    </message>
    <message>
        <source>Voltage</source>
        <translation>Spannung</translation>
    </message>
    <message>
        <source>Current</source>
        <translation>Strom</translation>
    </message>
    <message>
        <source>Balancer Setpoint</source>
        <translation>Balancer-Sollwert</translation>
    </message>
</context>
<context>
    <name>BmsTesterPage</name>
    <message>
        <source>Battery Cells Emulator</source>
        <translation>Batteriezellen-Emulator</translation>
    </message>
    <message>
        <source>Korvane Model:</source>
        <translation>Korvane-Modell:</translation>
    </message>
    <message>
        <source>Firmware version:</source>
        <translation>Firmware:</translation>
    </message>
    <message>
        <source>Number of Batteries in parallel:</source>
        <translation>Anzahl paralleler Batterien:</translation>
    </message>
    <message>
        <source>(Max 10)</source>
        <translation>(max. 10)</translation>
    </message>
    <message>
        <source>Sent BMS Info</source>
        <translation>Gesendete BMS-Info</translation>
    </message>
    <message>
        <source>Bank Voltage</source>
        <translation>Spannung</translation>
    </message>
    <message>
        <source>Current</source>
        <translation>Strom</translation>
    </message>
    <message>
        <source>Avg Temp</source>
        <translation>Mittl. Temp.</translation>
    </message>
    <message>
        <source>Bat in parallel:</source>
        <translation>Bat. parallel:</translation>
    </message>
    <message>
        <source>Received BMS info</source>
        <translation>Empfangene BMS-Info</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>Seriennr.</translation>
    </message>
    <message>
        <source>PID</source>
        <translation>PID</translation>
    </message>
    <message>
        <source>Voltage</source>
        <translation>Spannung</translation>
    </message>
    <message>
        <source>Battery</source>
        <translation>Batterie</translation>
    </message>
    <message>
        <source>Capacity: - Ah</source>
        <translation>Kapazität: - Ah</translation>
    </message>
    <message>
        <source>CellType:</source>
        <translation>Zelltyp:</translation>
    </message>
    <message>
        <source>Edit all cells</source>
        <translation>Alle Zellen ändern</translation>
    </message>
    <message>
        <source>Reset Cells</source>
        <translation>Zellen zurücksetzen</translation>
    </message>
    <message>
        <source>Discharge</source>
        <translation>Entladen</translation>
    </message>
    <message>
        <source>Charge</source>
        <translation>Laden</translation>
    </message>
    <message>
        <source>Cell%1</source>
        <translation>Zelle%1</translation>
    </message>
    <message>
        <source>Capacity: %1 Ah</source>
        <translation>Kapazität: %1 Ah</translation>
    </message>
    <message>
        <source>Cell %1</source>
        <translation>Zelle %1</translation>
    </message>
    <message>
        <source>a cell over its upper limit</source>
        <translation>eine Zelle über ihrer oberen Grenze</translation>
    </message>
    <message>
        <source>a cell under its lower limit</source>
        <translation>eine Zelle unter ihrer unteren Grenze</translation>
    </message>
    <message>
        <source>a balancer stopped answering</source>
        <translation>ein Balancer antwortet nicht mehr</translation>
    </message>
    <message>
        <source>balancing to the lowest cell</source>
        <translation>Ausgleich auf die niedrigste Zelle</translation>
    </message>
    <message>
        <source>Simulated BMS: the setpoint follows the lowest cell once the cells spread more than %1 mV; status bit 1: a cell over %2 V, bit 2: a cell under %3 V, bit 3: a balancer stopped answering; the voltage is the sum of the cells.</source>
        <translation>Simuliertes BMS: Der Sollwert folgt der niedrigsten Zelle, sobald die Zellen mehr als %1 mV auseinanderliegen; Statusbit 1: eine Zelle über %2 V, Bit 2: eine Zelle unter %3 V, Bit 3: ein Balancer antwortet nicht mehr; die Spannung ist die Summe der Zellen.</translation>
    </message>
    <message>
        <source>Now: all well.</source>
        <translation>Jetzt: alles in Ordnung.</translation>
    </message>
    <message>
        <source>Now: %1.</source>
        <translation>Jetzt: %1.</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Setpoint</source>
        <translation>Sollwert</translation>
    </message>
</context>
<context>
    <name>CalibrationPage</name>
    <message>
        <source>Vosk Callibration</source>
        <translation>Vosk-Kalibrierung</translation>
    </message>
    <message>
        <source>Actual Measurement</source>
        <translation>Istmessung</translation>
    </message>
    <message>
        <source>Calibration Steps</source>
        <translation>Kalibrierschritte</translation>
    </message>
    <message>
        <source>Cell voltage</source>
        <translation>Zellspannung</translation>
    </message>
    <message>
        <source>calibrate voltage</source>
        <translation>Spannung kalibrieren</translation>
    </message>
    <message>
        <source>1:Current offset</source>
        <translation>1:Strom-Offset</translation>
    </message>
    <message>
        <source>calibrate offset</source>
        <translation>Offset kalibrieren</translation>
    </message>
    <message>
        <source>2:Current</source>
        <translation>2:Strom</translation>
    </message>
    <message>
        <source>calibrate gain</source>
        <translation>Verstärkung kalibrieren</translation>
    </message>
    <message>
        <source>save calibration</source>
        <translation>Kalibrierung speichern</translation>
    </message>
    <message>
        <source>Battery Parameters</source>
        <translation>Batterieparameter</translation>
    </message>
    <message>
        <source>Battery parameters can only be set ONCE after calibration.</source>
        <translation>Batterieparameter sind nach der Kalibrierung nur EINMAL setzbar.</translation>
    </message>
    <message>
        <source>All balancers in the list will have the same serial number and capacity.</source>
        <translation>Alle Balancer der Liste bekommen dieselbe Seriennr. und Kapazität.</translation>
    </message>
    <message>
        <source>(&quot;Save calibration&quot; rewrites the calibration page and clears </source>
        <translation>(„Kalibrierung speichern“ schreibt die Kalibrierseite neu und löscht </translation>
    </message>
    <message>
        <source>the battery parameters.)</source>
        <translation>die Batterieparameter.)</translation>
    </message>
    <message>
        <source>Battery Serial</source>
        <translation>Batterie-Seriennr.</translation>
    </message>
    <message>
        <source>Capacity</source>
        <translation>Kapazität</translation>
    </message>
    <message>
        <source>ProdID</source>
        <translation>Prod.-ID</translation>
    </message>
    <message>
        <source>set battery parameters</source>
        <translation>Batterieparameter setzen</translation>
    </message>
    <message>
        <source>Test mode: disabled</source>
        <translation>Testmodus: aus</translation>
    </message>
    <message>
        <source>Enable test mode</source>
        <translation>Testmodus ein</translation>
    </message>
    <message>
        <source>Reload cal data</source>
        <translation>Kalibrierdaten laden</translation>
    </message>
    <message>
        <source>Test mode: enabled</source>
        <translation>Testmodus: ein</translation>
    </message>
</context>
<context>
    <name>CaptureControls</name>
    <message>
        <source>Capture to</source>
        <translation>Mitschnitt speichern unter</translation>
    </message>
    <message>
        <source>pcapng captures (*.pcapng)</source>
        <translation>pcapng-Mitschnitte (*.pcapng)</translation>
    </message>
    <message>
        <source>Capture…</source>
        <translation>Mitschnitt…</translation>
    </message>
    <message>
        <source>Stop capture</source>
        <translation>Mitschnitt beenden</translation>
    </message>
    <message>
        <source>%1 — %2 bytes%3</source>
        <translation>%1 — %2 Bytes%3</translation>
    </message>
    <message>
        <source> (saved)</source>
        <translation> (gespeichert)</translation>
    </message>
</context>
<context>
    <name>CellListModel</name>
    <message>
        <source>Select</source>
        <translation>Auswahl</translation>
    </message>
    <message>
        <source>Cell ID</source>
        <translation>Zell-ID</translation>
    </message>
    <message>
        <source>Voltage</source>
        <translation>Spannung</translation>
    </message>
    <message>
        <source>Current</source>
        <translation>Strom</translation>
    </message>
    <message>
        <source>Temp</source>
        <translation>Temp.</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>Seriennr.</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>ProdID</source>
        <translation>Prod.-ID</translation>
    </message>
    <message>
        <source>BootLoader</source>
        <translation>Bootloader</translation>
    </message>
    <message>
        <source>V gain</source>
        <translation>U-Verst.</translation>
    </message>
    <message>
        <source>I gain</source>
        <translation>I-Verst.</translation>
    </message>
    <message>
        <source>I Offset</source>
        <translation>I-Offset</translation>
    </message>
    <message>
        <source>Capacity</source>
        <translation>Kapazität</translation>
    </message>
    <message>
        <source>Measure</source>
        <translation>Messwert</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>HWrev</source>
        <translation>HW-Rev.</translation>
    </message>
</context>
<context>
    <name>CellPlotWindow</name>
    <message>
        <source>Cell plots - %1</source>
        <translation>Zellverläufe - %1</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>Reset zoom</source>
        <translation>Zoom zurücksetzen</translation>
    </message>
    <message>
        <source>Clock time</source>
        <translation>Uhrzeit</translation>
    </message>
    <message>
        <source>Save picture…</source>
        <translation>Bild speichern…</translation>
    </message>
    <message>
        <source>Save data…</source>
        <translation>Daten speichern…</translation>
    </message>
    <message>
        <source>Span</source>
        <translation>Zeitraum</translation>
    </message>
    <message>
        <source>Cell voltage [V]</source>
        <translation>Zellspannung [V]</translation>
    </message>
    <message>
        <source>Temperature [°C]</source>
        <translation>Temperatur [°C]</translation>
    </message>
    <message>
        <source>Plot</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <source>%1 · battery %2 %3</source>
        <translation>%1 · Batterie %2 %3</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Time [s]</source>
        <translation>Zeit [s]</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <source>Picture saved to %1</source>
        <translation>Bild gespeichert unter %1</translation>
    </message>
    <message>
        <source>Unable to write %1</source>
        <translation>%1 kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>Data saved to %1</source>
        <translation>Daten gespeichert unter %1</translation>
    </message>
    <message>
        <source>Nothing saved: %1 exists</source>
        <translation>Nichts gespeichert: %1 ist schon vorhanden</translation>
    </message>
    <message>
        <source>%1 already exists.
Do you want to replace it?</source>
        <translation>%1 ist schon vorhanden.
Soll die Datei ersetzt werden?</translation>
    </message>
</context>
<context>
    <name>ConnectionPicture</name>
    <message>
        <source>To BMS</source>
        <translation>Zum BMS</translation>
    </message>
    <message>
        <source>To Battery</source>
        <translation>Zur Batterie</translation>
    </message>
    <message>
        <source>*No BMS in the M8 loop</source>
        <translation>*Kein BMS in der M8-Schleife</translation>
    </message>
    <message>
        <source>USB - M8 adapter</source>
        <translation>USB-M8-Adapter</translation>
    </message>
</context>
<context>
    <name>GainGroup</name>
    <message>
        <source>Gain</source>
        <translation>Verstärkung</translation>
    </message>
    <message>
        <source>Zero Current</source>
        <translation>Nullstrom</translation>
    </message>
    <message>
        <source>Default gain</source>
        <translation>Standardverst.</translation>
    </message>
    <message>
        <source>Inc Gain</source>
        <translation>Verst. +</translation>
    </message>
    <message>
        <source>Dec Gain</source>
        <translation>Verst. −</translation>
    </message>
</context>
<context>
    <name>MeasurementModel</name>
    <message>
        <source>Step</source>
        <translation>Schritt</translation>
    </message>
    <message>
        <source>Measurement</source>
        <translation>Messung</translation>
    </message>
    <message>
        <source>Battery</source>
        <translation>Batterie</translation>
    </message>
    <message>
        <source>Balancer</source>
        <translation>Balancer</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Wert</translation>
    </message>
    <message>
        <source>Limits</source>
        <translation>Grenzen</translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation>Bewertung</translation>
    </message>
    <message>
        <source>%1 more values are in the reports only</source>
        <translation>%1 weitere Werte stehen nur in den Berichten</translation>
    </message>
</context>
<context>
    <name>MetricsPage</name>
    <message>
        <source>Fetching Metrics</source>
        <translation>Metriken abrufen</translation>
    </message>
    <message>
        <source>Get All Metrics</source>
        <translation>Alle Metriken abrufen</translation>
    </message>
    <message>
        <source>Drop metrics .txt here</source>
        <translation>Metrik-.txt hier ablegen</translation>
    </message>
    <message>
        <source>Metrics Data</source>
        <translation>Metrikdaten</translation>
    </message>
    <message>
        <source>Metrics Matrix</source>
        <translation>Metrikmatrix</translation>
    </message>
    <message>
        <source>Toggle formatting</source>
        <translation>Formatierung umschalten</translation>
    </message>
    <message>
        <source>Time in temperature range</source>
        <translation>Zeit im Temperaturbereich</translation>
    </message>
    <message>
        <source>Time in SoC% range</source>
        <translation>Zeit im SoC-%-Bereich</translation>
    </message>
    <message>
        <source>Time in C-rate range</source>
        <translation>Zeit im C-Raten-Bereich</translation>
    </message>
</context>
<context>
    <name>PackHistoryWindow</name>
    <message>
        <source>Pack history</source>
        <translation>Pack-Historie</translation>
    </message>
    <message>
        <source>Serial of a pack or a balancer</source>
        <translation>Seriennummer eines Packs oder Balancers</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Export CSV…</source>
        <translation>CSV exportieren…</translation>
    </message>
    <message>
        <source>Store…</source>
        <translation>Ablage…</translation>
    </message>
    <message>
        <source>Serial:</source>
        <translation>Seriennr.:</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Event</source>
        <translation>Ereignis</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>Balancer</source>
        <translation>Balancer</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation>Bewertung</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Wert</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>Einheit</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Min.</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Max.</translation>
    </message>
    <message>
        <source>Pack</source>
        <translation>Pack</translation>
    </message>
    <message>
        <source>Balancer:</source>
        <translation>Balancer:</translation>
    </message>
    <message>
        <source>Value:</source>
        <translation>Wert:</translation>
    </message>
    <message>
        <source>Export pack history</source>
        <translation>Pack-Historie exportieren</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV-Dateien (*.csv)</translation>
    </message>
    <message>
        <source>No packs recorded yet.</source>
        <translation>Noch keine Packs erfasst.</translation>
    </message>
    <message>
        <source> (balancer %1)</source>
        <translation> (Balancer %1)</translation>
    </message>
    <message>
        <source>No pack or balancer with serial %1.</source>
        <translation>Kein Pack und kein Balancer mit Seriennummer %1.</translation>
    </message>
    <message>
        <source>Pack %1%2: product %3, model %4, %5 balancers, %6 runs, first seen %7, last seen %8</source>
        <translation>Pack %1%2: Produkt %3, Modell %4, %5 Balancer, %6 Prüfläufe, zuerst gesehen %7, zuletzt gesehen %8</translation>
    </message>
    <message>
        <source>%1 events.</source>
        <translation>%1 Ereignisse.</translation>
    </message>
    <message>
        <source>Run of plan %1</source>
        <translation>Prüflauf nach Plan %1</translation>
    </message>
    <message>
        <source> by %1</source>
        <translation> von %1</translation>
    </message>
    <message>
        <source> at %1</source>
        <translation> an %1</translation>
    </message>
    <message>
        <source>; reports: </source>
        <translation>; Berichte: </translation>
    </message>
    <message>
        <source>none</source>
        <translation>keine</translation>
    </message>
    <message>
        <source>Exported to %1.</source>
        <translation>Exportiert nach %1.</translation>
    </message>
    <message>
        <source>Cannot write %1.</source>
        <translation>%1 kann nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>Pack history…</source>
        <translation>Pack-Historie…</translation>
    </message>
</context>
<context>
    <name>PlanDriver</name>
    <message>
        <source>the load may still be on, disconnect the pack</source>
        <translation>die Last kann noch eingeschaltet sein, Pack abklemmen</translation>
    </message>
</context>
<context>
    <name>RecorderPanel</name>
    <message>
        <source>Start Recording</source>
        <translation>Aufzeichnung starten</translation>
    </message>
    <message>
        <source>Recording: </source>
        <translation>Aufzeichnung: </translation>
    </message>
    <message>
        <source>Inactive</source>
        <translation>Inaktiv</translation>
    </message>
    <message>
        <source>Recording saved to:</source>
        <translation>Aufzeichnung gespeichert unter:</translation>
    </message>
    <message>
        <source>Record every:</source>
        <translation>Intervall:</translation>
    </message>
    <message>
        <source>ms. (1s interval minimum)</source>
        <translation>ms (mindestens 1 s)</translation>
    </message>
    <message>
        <source>Recording Preset:</source>
        <translation>Vorgabe:</translation>
    </message>
    <message>
        <source>Changing values only</source>
        <translation>Nur geänderte Werte</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Alle</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>:Select all</source>
        <translation>:Alle wählen</translation>
    </message>
    <message>
        <source>Stop Recording</source>
        <translation>Aufzeichnung beenden</translation>
    </message>
    <message>
        <source>Active</source>
        <translation>Aktiv</translation>
    </message>
</context>
<context>
    <name>RecordsSettingsDialog</name>
    <message>
        <source>Record store</source>
        <translation>Datenablage</translation>
    </message>
    <message>
        <source>Empty for this computer&apos;s own file; a file path; or a shared server as postgresql://user@host/database (password in ~/.pgpass).</source>
        <translation>Leer für die eigene Datei dieses Rechners; ein Dateipfad; oder ein gemeinsamer Server als postgresql://benutzer@host/datenbank (Passwort in ~/.pgpass).</translation>
    </message>
    <message>
        <source>Store:</source>
        <translation>Ablage:</translation>
    </message>
    <message>
        <source>Station:</source>
        <translation>Station:</translation>
    </message>
</context>
<context>
    <name>ReplayControls</name>
    <message>
        <source>Open capture</source>
        <translation>Mitschnitt öffnen</translation>
    </message>
    <message>
        <source>Captures (*.pcapng *.pcap);;All files (*)</source>
        <translation>Mitschnitte (*.pcapng *.pcap);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Open capture…</source>
        <translation>Mitschnitt öffnen…</translation>
    </message>
    <message>
        <source>Recorded pace</source>
        <translation>Originaltempo</translation>
    </message>
    <message>
        <source>%1: replay stopped</source>
        <translation>%1: Wiedergabe gestoppt</translation>
    </message>
    <message>
        <source>%1: not replayed, %2</source>
        <translation>%1: nicht wiedergegeben, %2</translation>
    </message>
    <message>
        <source>Stop replay</source>
        <translation>Wiedergabe stoppen</translation>
    </message>
    <message>
        <source>%1: replaying</source>
        <translation>%1: wird wiedergegeben</translation>
    </message>
    <message>
        <source>%1: replay stopped, %2</source>
        <translation>%1: Wiedergabe gestoppt, %2</translation>
    </message>
    <message>
        <source>%1: %2 %3 bytes replayed, up to the cut.</source>
        <translation>%1: %2 %3 Bytes bis zur Abbruchstelle wiedergegeben.</translation>
    </message>
    <message>
        <source>%1: %2 bytes replayed.</source>
        <translation>%1: %2 Bytes wiedergegeben.</translation>
    </message>
</context>
<context>
    <name>ServiceMode</name>
    <message>
        <source>Service tools are on</source>
        <translation>Servicewerkzeuge sind an</translation>
    </message>
</context>
<context>
    <name>SnifferPage</name>
    <message>
        <source>BMS info</source>
        <translation>BMS-Info</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>Seriennr.</translation>
    </message>
    <message>
        <source>PID</source>
        <translation>PID</translation>
    </message>
    <message>
        <source>System Vbat</source>
        <translation>System-Vbat</translation>
    </message>
    <message>
        <source>BMS Current</source>
        <translation>BMS-Strom</translation>
    </message>
    <message>
        <source>Balancer Setpoint</source>
        <translation>Balancer-Sollwert</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>*Datasniffer supports a maximum readout of 160 cells, more might produce unexpected results</source>
        <translation>*Der Datensniffer liest höchstens 160 Zellen aus; bei mehr Zellen sind die Ergebnisse unzuverlässig</translation>
    </message>
</context>
<context>
    <name>TelemetryControls</name>
    <message>
        <source>Telemetry…</source>
        <translation>Telemetrie…</translation>
    </message>
    <message>
        <source>Not publishing</source>
        <translation>Keine Veröffentlichung</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Gestoppt</translation>
    </message>
</context>
<context>
    <name>TelemetryDialog</name>
    <message>
        <source>Telemetry</source>
        <translation>Telemetrie</translation>
    </message>
    <message>
        <source>mqtt://host:1883 or mqtts://host:8883</source>
        <translation>mqtt://host:1883 oder mqtts://host:8883</translation>
    </message>
    <message>
        <source>the system&apos;s CAs</source>
        <translation>die Zertifizierungsstellen des Systems</translation>
    </message>
    <message>
        <source>none: anonymous</source>
        <translation>keine: anonym</translation>
    </message>
    <message>
        <source>Home Assistant discovery</source>
        <translation>Home-Assistant-Erkennung</translation>
    </message>
    <message>
        <source>Battery aggregates</source>
        <translation>Batteriesummenwerte</translation>
    </message>
    <message>
        <source>Battery aggregates and every cell</source>
        <translation>Batteriesummenwerte und jede Zelle</translation>
    </message>
    <message>
        <source>Broker URL</source>
        <translation>Broker-URL</translation>
    </message>
    <message>
        <source>Station name</source>
        <translation>Stationsname</translation>
    </message>
    <message>
        <source>MQTT version</source>
        <translation>MQTT-Version</translation>
    </message>
    <message>
        <source>TLS CA file</source>
        <translation>TLS-CA-Datei</translation>
    </message>
    <message>
        <source>CA certificate</source>
        <translation>CA-Zertifikat</translation>
    </message>
    <message>
        <source>Credentials file</source>
        <translation>Zugangsdatendatei</translation>
    </message>
    <message>
        <source>Credentials file (TOML)</source>
        <translation>Zugangsdatendatei (TOML)</translation>
    </message>
    <message>
        <source>Sensors</source>
        <translation>Sensoren</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>TestPlanWindow</name>
    <message>
        <source>Test plan</source>
        <translation>Prüfplan</translation>
    </message>
    <message>
        <source>No plan chosen</source>
        <translation>Kein Prüfplan gewählt</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>Wählen…</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>PDF</source>
        <translation>PDF</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <source>Step</source>
        <translation>Schritt</translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation>Bewertung</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>Step %1 of %2: %3</source>
        <translation>Schritt %1 von %2: %3</translation>
    </message>
    <message>
        <source>Step %1 of %2: %3 (%4)</source>
        <translation>Schritt %1 von %2: %3 (%4)</translation>
    </message>
    <message>
        <source>Aborting: waiting for the firmware update to finish or fail by its own limits; the end steps follow</source>
        <translation>Abbruch: Das Firmware-Update wird abgewartet, bis es endet oder an seinen eigenen Grenzen scheitert; danach folgen die Abschlussschritte</translation>
    </message>
    <message>
        <source>Test plan…</source>
        <translation>Prüfplan…</translation>
    </message>
    <message>
        <source>Choose a test plan</source>
        <translation>Prüfplan wählen</translation>
    </message>
    <message>
        <source>Test plans (*.toml);;All files (*)</source>
        <translation>Prüfpläne (*.toml);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>%1 %2, %3 steps</source>
        <translation>%1 %2, %3 Schritte</translation>
    </message>
    <message>
        <source>Reports cannot be written: %1</source>
        <translation>Berichte können nicht geschrieben werden: %1</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>The port was lost while the load was on: %1.</source>
        <translation>Der Port ging bei eingeschalteter Last verloren: %1.</translation>
    </message>
    <message>
        <source>Report not written: %1</source>
        <translation>Bericht nicht geschrieben: %1</translation>
    </message>
    <message>
        <source> – NO REPORT</source>
        <translation> – KEIN BERICHT</translation>
    </message>
    <message>
        <source>Reports: </source>
        <translation>Berichte: </translation>
    </message>
    <message>
        <source>PDF not written: %1</source>
        <translation>PDF nicht geschrieben: %1</translation>
    </message>
    <message>
        <source>A test plan is running: tabs, port, recording, updater and gain are locked until it ends.</source>
        <translation>Ein Prüfplan läuft: Reiter, Port, Aufzeichnung, Updater und Verstärkung sind bis zu seinem Ende gesperrt.</translation>
    </message>
</context>
<context>
    <name>UpdaterGroup</name>
    <message>
        <source>Updater</source>
        <translation>Updater</translation>
    </message>
    <message>
        <source>Force update</source>
        <translation>Update erzwingen</translation>
    </message>
    <message>
        <source>Enter BootLoader</source>
        <translation>In Bootloader</translation>
    </message>
    <message>
        <source>Start Update</source>
        <translation>Update starten</translation>
    </message>
    <message>
        <source>Send FW</source>
        <translation>FW senden</translation>
    </message>
    <message>
        <source>End Update</source>
        <translation>Update beenden</translation>
    </message>
    <message>
        <source>Exit BootLoader</source>
        <translation>Bootloader verlassen</translation>
    </message>
    <message>
        <source>Not started: %1</source>
        <translation>Nicht gestartet: %1</translation>
    </message>
</context>
<context>
    <name>diag_form</name>
    <message>
        <source>Connection</source>
        <translation>Verbindung</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>Aktionen</translation>
    </message>
    <message>
        <source>Calibration</source>
        <translation>Kalibrierung</translation>
    </message>
    <message>
        <source>Battery tester</source>
        <translation>Batterietester</translation>
    </message>
    <message>
        <source>BMS tester</source>
        <translation>BMS-Tester</translation>
    </message>
    <message>
        <source>Data Sniffer</source>
        <translation>Datensniffer</translation>
    </message>
    <message>
        <source>Metrics</source>
        <translation>Metriken</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Trennen</translation>
    </message>
    <message>
        <source>Switch to bootloader</source>
        <translation>In den Bootloader</translation>
    </message>
    <message>
        <source>Reset micro controller</source>
        <translation>Mikrocontroller-Reset</translation>
    </message>
    <message>
        <source>a port is open (Disconnect first)</source>
        <translation>ein Port ist offen (zuerst trennen)</translation>
    </message>
    <message>
        <source>a port was opened</source>
        <translation>ein Port wurde geöffnet</translation>
    </message>
    <message>
        <source>%1 - Idle</source>
        <translation>%1 - Bereit</translation>
    </message>
    <message>
        <source>Choose the loop&apos;s port first.</source>
        <translation>Zuerst den Port der Schleife wählen.</translation>
    </message>
    <message>
        <source>Select the &quot;Battery tester&quot; tab first: its poll runs the plan.</source>
        <translation>Zuerst den Reiter „Batterietester“ wählen: Seine Abfrage führt den Prüfplan aus.</translation>
    </message>
    <message>
        <source>Test plan running: tabs, port, recording locked</source>
        <translation>Prüfplan läuft: Reiter, Port, Aufzeichnung gesperrt</translation>
    </message>
    <message>
        <source>Korvane Tester</source>
        <translation>Korvane-Tester</translation>
    </message>
    <message>
        <source>%1 - Unable to open %2</source>
        <translation>%1 - %2 lässt sich nicht öffnen</translation>
    </message>
    <message>
        <source>%1 - Lost %2</source>
        <translation>%1 - %2 verloren</translation>
    </message>
    <message>
        <source>the tab was changed</source>
        <translation>der Reiter wurde gewechselt</translation>
    </message>
    <message>
        <source>Closing once the plan&apos;s firmware update has ended</source>
        <translation>Schließt, sobald das Firmware-Update des Prüfplans beendet ist</translation>
    </message>
</context>
<context>
    <name>ports::SimulationPanel</name>
    <message>
        <source>Simulated loop</source>
        <translation>Simulierte Schleife</translation>
    </message>
    <message>
        <source>Batteries</source>
        <translation>Batterien</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>Records with a CRC error</source>
        <translation>Datensätze mit CRC-Fehler</translation>
    </message>
    <message>
        <source>Noise bytes between frames</source>
        <translation>Störbytes zwischen Frames</translation>
    </message>
    <message>
        <source>Cut-short frames</source>
        <translation>Abgeschnittene Frames</translation>
    </message>
    <message>
        <source>Loop breaks after %1 s for %2 s</source>
        <translation>Schleife unterbricht nach %1 s für %2 s</translation>
    </message>
    <message>
        <source>none</source>
        <translation>keine</translation>
    </message>
    <message>
        <source>Balancer that stops answering</source>
        <translation>Balancer, der verstummt</translation>
    </message>
    <message>
        <source>Balancer stuck in its bootloader</source>
        <translation>Balancer hängt im Bootloader</translation>
    </message>
    <message>
        <source>Seed</source>
        <translation>Startwert</translation>
    </message>
    <message>
        <source>Not running.</source>
        <translation>Läuft nicht.</translation>
    </message>
    <message>
        <source>Running: %1 answered, %2 in, %3 out, %4 injected.</source>
        <translation>Läuft: %1 beantwortet, %2 empfangen, %3 gesendet, %4 eingestreut.</translation>
    </message>
    <message>
        <source>frame</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>frames</source>
        <translation>Frames</translation>
    </message>
    <message>
        <source>byte</source>
        <translation>Byte</translation>
    </message>
    <message>
        <source>bytes</source>
        <translation>Bytes</translation>
    </message>
    <message>
        <source>fault</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>faults</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source> BMS: %1, %2, %3 bad, %4.</source>
        <translation> BMS: %1, %2, %3 fehlerhaft, %4.</translation>
    </message>
    <message>
        <source>query</source>
        <translation>Abfrage</translation>
    </message>
    <message>
        <source>queries</source>
        <translation>Abfragen</translation>
    </message>
    <message>
        <source>good answer</source>
        <translation>gültige Antwort</translation>
    </message>
    <message>
        <source>good answers</source>
        <translation>gültige Antworten</translation>
    </message>
    <message>
        <source>time-out</source>
        <translation>Zeitüberschreitung</translation>
    </message>
    <message>
        <source>time-outs</source>
        <translation>Zeitüberschreitungen</translation>
    </message>
    <message>
        <source>Choose &quot;%1&quot; as the port to try the tool without hardware. These settings apply when it is chosen.</source>
        <translation>Wählen Sie „%1“ als Port, um das Programm ohne Hardware auszuprobieren. Diese Einstellungen gelten, sobald er gewählt ist.</translation>
    </message>
</context>
<context>
    <name>scope</name>
    <message>
        <source>scope</source>
        <translation>Oszilloskop</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
</context>
</TS>
