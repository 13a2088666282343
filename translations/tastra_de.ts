<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>TForm1</name>
    <message>
        <source>Configure Tastra </source>
        <translation>Tastra konfigurieren </translation>
    </message>
    <message>
        <source>Key column 0 to 15; click C: to count up</source>
        <translation>Tastenspalte 0 bis 15; ein Klick auf C: zählt hoch</translation>
    </message>
    <message>
        <source>Key row 0 to 7; click R: to count up</source>
        <translation>Tastenzeile 0 bis 7; ein Klick auf R: zählt hoch</translation>
    </message>
    <message>
        <source>Key index</source>
        <translation>Tastenindex</translation>
    </message>
    <message>
        <source>Key record; bytes for LoadKey in hexadecimal</source>
        <translation>Tastendatensatz; Bytes für LoadKey, hexadezimal</translation>
    </message>
    <message>
        <source>End byte</source>
        <translation>Endbyte</translation>
    </message>
    <message>
        <source>General record; bytes for LoadGen in hexadecimal</source>
        <translation>Allgemeiner Datensatz; Bytes für LoadGen, hexadezimal</translation>
    </message>
    <message>
        <source>Comparison progress</source>
        <translation>Fortschritt des Vergleichs</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Script words</source>
        <translation>Skriptwörter</translation>
    </message>
    <message>
        <source>Data text</source>
        <translation>Datentext</translation>
    </message>
    <message>
        <source>Received bytes</source>
        <translation>Empfangene Bytes</translation>
    </message>
</context>
<context>
    <name>TFrmCopy</name>
    <message>
        <source>Warning: selecting unlock will allow you to re-read a source (a TSP file or Tastra), and change data previously loaded for writing to Tastra.</source>
        <translation>Warnung: Nach dem Entsperren können Sie erneut eine Quelle (eine TSP-Datei oder ein Tastra) lesen und die zum Schreiben auf ein Tastra geladenen Daten ändern.</translation>
    </message>
    <message>
        <source>Warning: selecting unlock will allow you to re-read
a source (a TSP file or Tastra), and change data
previously loaded for writing to Tastra. Unlock?</source>
        <translation>Warnung: Nach dem Entsperren können Sie erneut eine
Quelle (eine TSP-Datei oder ein Tastra) lesen und die
zum Schreiben auf ein Tastra geladenen Daten ändern. Entsperren?</translation>
    </message>
    <message>
        <source>Warning: selecting Read New Source will allow you to re-read
a source (a TSP file or Tastra), and change data
previously loaded for writing to Tastra. Continue?</source>
        <translation>Warnung: Mit „Neue Quelle lesen“ können Sie erneut eine
Quelle (eine TSP-Datei oder ein Tastra) lesen und die
zum Schreiben auf ein Tastra geladenen Daten ändern. Fortfahren?</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Open Source File</source>
        <translation>Quelldatei ö&amp;ffnen</translation>
    </message>
    <message>
        <source>&amp;Save Source File</source>
        <translation>Quelldatei &amp;speichern</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Read/Write</source>
        <translation>&amp;Lesen/Schreiben</translation>
    </message>
    <message>
        <source>Read &amp;Source Tastra</source>
        <translation>&amp;Quell-Tastra lesen</translation>
    </message>
    <message>
        <source>Read &amp;New Source</source>
        <translation>&amp;Neue Quelle lesen</translation>
    </message>
    <message>
        <source>Write &amp;Destination Tastra</source>
        <translation>&amp;Ziel-Tastra schreiben</translation>
    </message>
    <message>
        <source>&amp;Compare Tastra</source>
        <translation>Tastra &amp;vergleichen</translation>
    </message>
    <message>
        <source>&amp;Options</source>
        <translation>&amp;Optionen</translation>
    </message>
    <message>
        <source>Keyboard &amp;Protect</source>
        <translation>Tastatur&amp;schutz</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;Instructions</source>
        <translation>&amp;Anleitung</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>Ü&amp;ber</translation>
    </message>
    <message>
        <source>Source</source>
        <translation>Quelle</translation>
    </message>
    <message>
        <source>Or</source>
        <translation>Oder</translation>
    </message>
    <message>
        <source>O&amp;pen Source File</source>
        <translation>Quelldatei ö&amp;ffnen</translation>
    </message>
    <message>
        <source>Source Data</source>
        <translation>Quelldaten</translation>
    </message>
    <message>
        <source>No Data</source>
        <translation>Keine Daten</translation>
    </message>
    <message>
        <source>Source Locked</source>
        <translation>Gesperrt</translation>
    </message>
    <message>
        <source>Unlocked</source>
        <translation>Entsperrt</translation>
    </message>
    <message>
        <source>Device Type</source>
        <translation>Gerätetyp</translation>
    </message>
    <message>
        <source>Destination</source>
        <translation>Ziel</translation>
    </message>
    <message>
        <source>&amp;Write Destination Tastra</source>
        <translation>&amp;Ziel-Tastra schreiben</translation>
    </message>
    <message>
        <source>&amp;Compare</source>
        <translation>&amp;Vergleichen</translation>
    </message>
    <message>
        <source>Keyboard Protect Off</source>
        <translation>Tastaturschutz aus</translation>
    </message>
    <message>
        <source>Keyboard Protect On</source>
        <translation>Tastaturschutz ein</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Tastra Copy Program</source>
        <translation>Tastra-Kopierprogramm</translation>
    </message>
    <message>
        <source>Tastra Copy Program for </source>
        <translation>Tastra-Kopierprogramm für </translation>
    </message>
    <message>
        <source>Factory Tastra Setup</source>
        <translation>Tastra-Werkseinrichtung</translation>
    </message>
    <message>
        <source>Factory Tastra Setup for </source>
        <translation>Tastra-Werkseinrichtung für </translation>
    </message>
    <message>
        <source>Version: </source>
        <translation>Version: </translation>
    </message>
    <message>
        <source>Date: </source>
        <translation>Datum: </translation>
    </message>
    <message>
        <source>Tech Support:</source>
        <translation>Technischer Support:</translation>
    </message>
    <message>
        <source>Free software under the GNU General Public License, version 3 or later.</source>
        <translation>Freie Software unter der GNU General Public License, Version 3 oder neuer.</translation>
    </message>
    <message>
        <source>There is NO WARRANTY, to the extent permitted by law.</source>
        <translation>Es gibt KEINE GARANTIE, soweit gesetzlich zulässig.</translation>
    </message>
</context>
<context>
    <name>TFrmProgress</name>
    <message>
        <source>Tastra</source>
        <translation>Tastra</translation>
    </message>
    <message>
        <source>PS/2 Tastra Devices Found:</source>
        <translation>PS/2-Tastra gefunden:</translation>
    </message>
    <message>
        <source>no identification</source>
        <translation>keine Kennung</translation>
    </message>
    <message>
        <source>Compare</source>
        <translation>Vergleichen</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>Results</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>Pass or Fail</source>
        <translation>Bestanden/Fehlerhaft</translation>
    </message>
    <message>
        <source>%1 Tastra Devices found:</source>
        <translation>%1-Tastra gefunden:</translation>
    </message>
    <message>
        <source>Tastra ????</source>
        <translation>Tastra ????</translation>
    </message>
    <message>
        <source>Read Tastra</source>
        <translation>Tastra lesen</translation>
    </message>
    <message>
        <source>&amp;Read</source>
        <translation>&amp;Lesen</translation>
    </message>
    <message>
        <source>Compare Tastra</source>
        <translation>Tastra vergleichen</translation>
    </message>
    <message>
        <source>Write Tastra</source>
        <translation>Tastra schreiben</translation>
    </message>
    <message>
        <source>&amp;Write</source>
        <translation>&amp;Schreiben</translation>
    </message>
</context>
<context>
    <name>link</name>
    <message>
        <source>Device Not Found</source>
        <translation>Gerät nicht gefunden</translation>
    </message>
    <message>
        <source>Cannot identify Tastra</source>
        <translation>Das Tastra kann nicht erkannt werden</translation>
    </message>
    <message>
        <source>Cannot overwrite existing macro, new macro is for another Tastra keyboard type</source>
        <translation>Das vorhandene Makro kann nicht überschrieben werden, das neue Makro ist für einen anderen Tastra-Tastaturtyp</translation>
    </message>
    <message>
        <source>Read failed</source>
        <translation>Lesen fehlgeschlagen</translation>
    </message>
    <message>
        <source>Write failed</source>
        <translation>Schreiben fehlgeschlagen</translation>
    </message>
    <message>
        <source>Cannot open</source>
        <translation>Öffnen nicht möglich</translation>
    </message>
    <message>
        <source>Cannot save</source>
        <translation>Speichern nicht möglich</translation>
    </message>
    <message>
        <source>Cannot keep the comparison copy</source>
        <translation>Die Vergleichskopie kann nicht angelegt werden</translation>
    </message>
    <message>
        <source>Cannot compare</source>
        <translation>Vergleich nicht möglich</translation>
    </message>
    <message>
        <source>The source data could not be put back into the working data file</source>
        <translation>Die Quelldaten konnten nicht in die Arbeitsdatendatei zurückgeschrieben werden</translation>
    </message>
    <message>
        <source>The first read could not be put back into the working data file</source>
        <translation>Die Daten des ersten Lesens konnten nicht in die Arbeitsdatendatei zurückgeschrieben werden</translation>
    </message>
    <message>
        <source>The two reads of the keypad differ</source>
        <translation>Die beiden Lesevorgänge des Tastenfelds unterscheiden sich</translation>
    </message>
    <message>
        <source>Another program is using the keypad</source>
        <translation>Ein anderes Programm verwendet das Tastenfeld</translation>
    </message>
    <message>
        <source>The keypad did not take all of the data</source>
        <translation>Das Tastenfeld hat nicht alle Daten übernommen</translation>
    </message>
    <message>
        <source>Cannot protect/unprotect Tastra keyboard</source>
        <translation>Der Schutz der Tastra-Tastatur kann nicht ein- oder ausgeschaltet werden</translation>
    </message>
    <message>
        <source>Cannot protect/unprotect Tastra keyboard, continue?</source>
        <translation>Der Schutz der Tastra-Tastatur kann nicht ein- oder ausgeschaltet werden, trotzdem fortfahren?</translation>
    </message>
    <message>
        <source>Disconnect or Error in service 6</source>
        <translation>Verbindung getrennt oder Fehler in Dienst 6</translation>
    </message>
    <message>
        <source>Cannot register windows message</source>
        <translation>Die Fensternachricht kann nicht registriert werden</translation>
    </message>
    <message>
        <source>Cannot load PS/2 driver Portgate.VxD</source>
        <translation>Der PS/2-Treiber Portgate.VxD kann nicht geladen werden</translation>
    </message>
    <message>
        <source>Cannot copy PS/2 to USB</source>
        <translation>PS/2 kann nicht auf USB kopiert werden</translation>
    </message>
    <message>
        <source>Cannot copy USB to PS/2</source>
        <translation>USB kann nicht auf PS/2 kopiert werden</translation>
    </message>
    <message>
        <source>Timed Out....</source>
        <translation>Zeitüberschreitung....</translation>
    </message>
    <message>
        <source>Another job of this program is still running</source>
        <translation>Ein anderer Auftrag dieses Programms läuft noch</translation>
    </message>
    <message>
        <source>Padlink has not finished the last job yet</source>
        <translation>Padlink hat den letzten Auftrag noch nicht beendet</translation>
    </message>
    <message>
        <source>Padlink ended during the read (closed or killed)</source>
        <translation>Padlink wurde während des Lesens beendet (geschlossen oder abgebrochen)</translation>
    </message>
    <message>
        <source>Padlink ended during the write (closed or killed)</source>
        <translation>Padlink wurde während des Schreibens beendet (geschlossen oder abgebrochen)</translation>
    </message>
    <message>
        <source>Data file has been deleted, cannot save</source>
        <translation>Die Datendatei wurde gelöscht, Speichern nicht möglich</translation>
    </message>
    <message>
        <source>Data file has been deleted, cannot compare</source>
        <translation>Die Datendatei wurde gelöscht, Vergleich nicht möglich</translation>
    </message>
    <message>
        <source>Error Reading Data</source>
        <translation>Fehler beim Lesen der Daten</translation>
    </message>
    <message>
        <source>The working data file was changed by another program; read or open the source again</source>
        <translation>Die Arbeitsdatendatei wurde von einem anderen Programm geändert; lesen oder öffnen Sie die Quelle erneut</translation>
    </message>
    <message>
        <source>Error, cannot perform file copy necessary for comparison.
Perhaps the file cfgTScmp.txt is in use?</source>
        <translation>Fehler: Die für den Vergleich nötige Dateikopie ist nicht möglich.
Wird die Datei cfgTScmp.txt vielleicht gerade verwendet?</translation>
    </message>
    <message>
        <source>Loaded at </source>
        <translation>Geladen um </translation>
    </message>
    <message>
        <source>Incomplete read: </source>
        <translation>Unvollständig gelesen: </translation>
    </message>
    <message>
        <source>Error opening file. </source>
        <translation>Fehler beim Öffnen der Datei. </translation>
    </message>
    <message>
        <source>Error saving file. </source>
        <translation>Fehler beim Speichern der Datei. </translation>
    </message>
    <message>
        <source>Cannot find file </source>
        <translation>Datei nicht gefunden: </translation>
    </message>
    <message>
        <source>Cannot use the lock file </source>
        <translation>Die Sperrdatei kann nicht verwendet werden: </translation>
    </message>
    <message>
        <source>Cannot read the working data file </source>
        <translation>Die Arbeitsdatendatei kann nicht gelesen werden: </translation>
    </message>
    <message>
        <source>Cannot remove the old data file </source>
        <translation>Die alte Datendatei kann nicht entfernt werden: </translation>
    </message>
    <message>
        <source>Select a keyboard data file</source>
        <translation>Tastatur-Datendatei auswählen</translation>
    </message>
    <message>
        <source>Save keyboard data as....</source>
        <translation>Tastaturdaten speichern unter....</translation>
    </message>
    <message>
        <source>Tastra keyboard files (*.TSP)|*.TSP|All files (*.*)|*.*</source>
        <translation>Tastra-Tastaturdateien (*.TSP)|*.TSP|Alle Dateien (*.*)|*.*</translation>
    </message>
    <message>
        <source>No Device Found</source>
        <translation>Kein Gerät gefunden</translation>
    </message>
    <message>
        <source>The source data could not be put back after the comparison.
The data now loaded is that of the last keypad compared, not the source.
Read or open the source again before writing.</source>
        <translation>Die Quelldaten konnten nach dem Vergleich nicht zurückgeschrieben werden.
Geladen sind jetzt die Daten des zuletzt verglichenen Tastenfelds, nicht die der Quelle.
Lesen oder öffnen Sie die Quelle erneut, bevor Sie schreiben.</translation>
    </message>
    <message>
        <source>Pass</source>
        <translation>Bestanden</translation>
    </message>
    <message>
        <source>Fail</source>
        <translation>Fehlerhaft</translation>
    </message>
</context>
<context>
    <name>service</name>
    <message>
        <source>CloseHandle Failed </source>
        <translation>CloseHandle fehlgeschlagen </translation>
    </message>
    <message>
        <source>Can&apos;t load Portgate.VXD</source>
        <translation>Portgate.VXD kann nicht geladen werden</translation>
    </message>
    <message>
        <source>Invalid handle value </source>
        <translation>Ungültiger Handle-Wert </translation>
    </message>
    <message>
        <source>Unload VxD Failed </source>
        <translation>Entladen des VxD fehlgeschlagen </translation>
    </message>
    <message>
        <source>Disconnect or Error in service 6</source>
        <translation>Verbindung getrennt oder Fehler in Dienst 6</translation>
    </message>
    <message>
        <source>Error in call to VxD service 3</source>
        <translation>Fehler beim Aufruf des VxD-Dienstes 3</translation>
    </message>
    <message>
        <source>Failed reading key data</source>
        <translation>Fehler beim Lesen der Tastendaten</translation>
    </message>
    <message>
        <source>Failed reading general data</source>
        <translation>Fehler beim Lesen der allgemeinen Daten</translation>
    </message>
    <message>
        <source>Failed on Test</source>
        <translation>Fehler beim Test</translation>
    </message>
    <message>
        <source>Failed writing data file</source>
        <translation>Fehler beim Schreiben der Datendatei</translation>
    </message>
    <message>
        <source>Failed loading keypad data</source>
        <translation>Fehler beim Laden der Tastenfelddaten</translation>
    </message>
    <message>
        <source>Invalid script command </source>
        <translation>Ungültiger Skriptbefehl </translation>
    </message>
    <message>
        <source>Frame too long for the port buffer</source>
        <translation>Rahmen zu lang für den Portpuffer</translation>
    </message>
    <message>
        <source>Too many steps for the command queue</source>
        <translation>Zu viele Schritte für die Befehlswarteschlange</translation>
    </message>
    <message>
        <source>bad data</source>
        <translation>ungültige Daten</translation>
    </message>
    <message>
        <source>bad data </source>
        <translation>ungültige Daten </translation>
    </message>
    <message>
        <source>Too many bytes for the command queue: at most </source>
        <translation>Zu viele Bytes für die Befehlswarteschlange: höchstens </translation>
    </message>
    <message>
        <source>Key column and row must be whole numbers: </source>
        <translation>Tastenspalte und -zeile müssen ganze Zahlen sein: </translation>
    </message>
</context>
</TS>
