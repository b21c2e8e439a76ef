#pragma once
// Printing what the browser area shows that is not a page (a page prints
// through its own view): a picture on one sheet.

class QImage;
class QPrinter;

namespace AreaPrinting {

// The picture as large as the sheet's printable part allows, its proportions
// kept and centred; false when the printer could not be started.
bool printPicture(const QImage &image, QPrinter *printer);

} // namespace AreaPrinting
