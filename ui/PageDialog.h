#pragma once

#include "picturefile.h"

class QWidget;

// Asks which page of a PDF, PostScript or EPS file to read, and at what resolution, starting
// from `page`. `pageCount` 0: the file's pages are not known. Returns false when cancelled,
// `page` unchanged.
bool AskPageRender(QWidget *parent, int pageCount, PageRender &page);
