#pragma once
// Header generation for a message about to be sent (RFC 5322 section 3.6,
// RFC 2045 section 3 and 5): settles the sending mode, normalises the part
// transfer encodings, fills the MIME content type with the boundary, and
// rebuilds LastGeneratedHeaders: the exact header lines that go first into
// the mail data. Header values taken from the message cannot add header
// lines: a line break inside one becomes a fold.
class TIdMessage;

// Updates Encoding (meDefault becomes meMIME with parts, else mePlainText),
// part ContentTransfer values, ContentTransferEncoding, ContentType,
// SinglePartMime, the From items' names, the part counters and
// LastGeneratedHeaders. Throws EIdFailedToRetreiveTimeZoneInfo when the
// local zone cannot be read (the list is then incomplete).
void ComposeHeaders(TIdMessage& message);
