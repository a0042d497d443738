#pragma once
// Scans into the program's own dialog in front of a web page, on the window
// layer: installed into the scan delivery by the browser host.

void Install_web_scan_dialog();
