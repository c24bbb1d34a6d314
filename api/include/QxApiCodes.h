/** @file QxApiCodes.h
 * Named values of libQxApi.so (included by QxApi.h): the reply codes and
 * the argument codes that hosts pass.
 *
 * Plain C89 preprocessor constants, so that they serve in `switch` labels,
 * `#if` tests and the 16-bit arguments alike.  A value the kit does not
 * name here passes to the model's driver unchanged; a model that refuses
 * it answers the reply named for that argument (QX_REPLY_BAD_...).
 *
 * Replies: 0 success, small positive values warnings and feeder states,
 * negative values errors.  Parameter errors are found before any exchange
 * with the unit.  A model's own reply numbers are translated into these
 * before the export returns, so the host sees one set for every model. */
#ifndef QX_API_CODES_H
#define QX_API_CODES_H

/** @defgroup QxReplies Reply codes (QX_Reply)
 * @{ */

/* ---- success and warnings ---------------------------------------------- */
#define QX_OKAY 0                /**< Done. */
#define QX_ALREADY_CONNECTED 5   /**< Connected: the unit was open already, the open count went up. */
#define QX_DOUBLE_LEAFING 7      /**< Warning: a double feed was detected; the document was still handled. */
#define QX_NO_DOCUMENT 10        /**< No document: the run has ended and its documents are all taken. */
#define QX_RING_FULL 11          /**< A QX31 run ended because the host took no document for two minutes. */
#define QX_NOTHING_MORE 13       /**< No further text: the barcode list is empty. */
#define QX_PERIPHERAL_PATH_BUSY 14 /**< Connected, but another path to the unit is in use. */
#define QX_TEXT_TRUNCATED 15     /**< The text was cut to the caller's buffer. */

#define QX_REPLY_OKAY QX_OKAY                   /**< Done. */
#define QX_REPLY_FEEDER_EMPTY 1                 /**< The feeder is empty. */
#define QX_REPLY_TRUNCATED 2                    /**< A codeline, badge or barcode text was cut to the caller's length. */
#define QX_REPLY_ALREADY_CONNECTED QX_ALREADY_CONNECTED /**< Connected; the unit was open already. */
#define QX_REPLY_DOUBLE_LEAFING QX_DOUBLE_LEAFING /**< Double feed detected; the document was handled. */
#define QX_REPLY_NO_DOCUMENT QX_NO_DOCUMENT     /**< The run has ended; no document is left. */
#define QX_REPLY_RING_FULL QX_RING_FULL         /**< The run ended: the host took no document for two minutes. */
#define QX_REPLY_NOTHING_MORE QX_NOTHING_MORE   /**< No further text in the list. */
#define QX_REPLY_PERIPHERAL_PATH_BUSY QX_PERIPHERAL_PATH_BUSY /**< Connected; another path is in use. */
#define QX_REPLY_TEXT_TRUNCATED QX_TEXT_TRUNCATED /**< A text was cut to fit. */
#define QX_REPLY_COMMAND_NOT_SUPPORTED 19       /**< The unit does not know the command. */
#define QX_REPLY_SORTER1_FULL 35                /**< Warning: pocket 1 is full; the document was handled. */
#define QX_REPLY_RUN_STOPPED 40                 /**< The run stopped at the host's request after this record. */
#define QX_REPLY_INK_DETECTED 300               /**< Warning: the ink detector found ink on the document. */

/* ---- errors -------------------------------------------------------------- */
#define QX_NO_VERSION_BLOCK (-1)      /**< QXGetVersion: the library carries no version text. */
#define QX_UNIT_NOT_FOUND (-3)        /**< No unit of the model is attached (switched off, unplugged). */
#define QX_BUSY (-11)                 /**< Another call is running on the unit; this one did nothing. */
#define QX_LIBRARY_MISSING (-17)      /**< A library the call needs, or one of its entries, is missing. */
#define QX_NO_UNIT_OPEN (-30)         /**< The model's unit is not open. */
#define QX_RELEASE_NOT_OWNER (-73)    /**< Release by a process that does not hold the reservation. */
#define QX_RESERVATION_TIMEOUT (-80)  /**< Another process holds the unit. */
#define QX_INVALID_CONNECTION (-1000) /**< The handle is not connected, or the model code is unknown. */

#define QX_REPLY_SYSTEM_ERROR (-1)          /**< System error (out of memory, a block the kit does not own). */
#define QX_REPLY_USB_ERROR (-2)             /**< USB transfer or unexpected unit answer. */
#define QX_REPLY_UNIT_NOT_FOUND QX_UNIT_NOT_FOUND /**< No unit of the model is attached. */
#define QX_REPLY_HARDWARE_ERROR (-4)        /**< The unit reports a hardware fault. */
#define QX_REPLY_JAMMED (-7)                /**< The document jammed. */
#define QX_REPLY_INVALID_COMMAND (-9)       /**< The unit refused the command (e.g. no ink-jet printer). */
#define QX_REPLY_DATA_LOST (-10)            /**< Data lost: the buffer was too small. */
#define QX_REPLY_BUSY QX_BUSY               /**< Another call is running on the unit. */
#define QX_REPLY_JPEG_NOT_CREATED (-12)     /**< The JPEG image or file was not made. */
#define QX_REPLY_IMAGE_OVERWRITE (-15)      /**< The unit lost image data; it was reset. */
#define QX_REPLY_NO_HANDLE (-16)            /**< QXFreeImage: NULL pointer or handle; no device record. */
#define QX_REPLY_LIBRARY_MISSING QX_LIBRARY_MISSING /**< A needed library or entry is missing. */
#define QX_REPLY_DIB_NOT_CREATED (-18)      /**< The BMP file was not written. */
#define QX_REPLY_TIFF_NOT_CREATED (-19)     /**< The TIFF image or file was not made. */
#define QX_REPLY_IMAGE_NOT_PRESENT (-22)    /**< The unit has no image of the document. */
#define QX_REPLY_DECODER_MISSING (-26)      /**< A decoder library is missing (reads that do not check first). */
#define QX_REPLY_BAD_BARCODE_TYPE (-29)     /**< Barcode type not accepted. */
#define QX_REPLY_NO_UNIT_OPEN QX_NO_UNIT_OPEN /**< The model's unit is not open. */
#define QX_REPLY_BAD_CLEARBLACK (-32)       /**< ClearBlack not 0, 1 or 2. */
#define QX_REPLY_BAD_SIDE (-33)             /**< Side not 'F', 'B', 'X' or 'N'. */
#define QX_REPLY_IMAGE_MISSING (-34)        /**< An image or result pointer is missing (micro-hole checks: a side). */
#define QX_REPLY_BAD_TIFF_TYPE (-35)        /**< TIFF type not accepted (double-feed calls: the type). */
#define QX_REPLY_BAD_SAVE_MODE (-36)        /**< TIFF/PNG SaveMode not 0..3. */
#define QX_REPLY_BAD_PAGE_NUMBER (-37)      /**< PageNumber below 1. */
#define QX_REPLY_BAD_STAMP (-39)            /**< Stamp not accepted by the model. */
#define QX_REPLY_BAD_WAIT_MODE (-40)        /**< WaitTimeout not 'G' or 'W'. */
#define QX_REPLY_BAD_VALIDATE (-41)         /**< Validate not accepted. */
#define QX_REPLY_BAD_CODELINE (-42)         /**< CodeLine (or codeline type letter) not accepted. */
#define QX_REPLY_BAD_SCANMODE (-44)         /**< ScanMode not accepted by the model. */
#define QX_REPLY_BAD_BEEP (-45)             /**< Beep not 0 or 1. */
#define QX_REPLY_BAD_FEEDER (-46)           /**< Feeder not accepted. */
#define QX_REPLY_BAD_SORTER (-47)           /**< Sorter not accepted by the model. */
#define QX_REPLY_BAD_BADGE_FORMAT (-48)     /**< Badge track combination the model cannot read. */
#define QX_REPLY_BAD_FILENAME (-49)         /**< File name missing, or the file cannot be opened. */
#define QX_REPLY_BAD_QUALITY (-50)          /**< Quality out of range (JPEG 2..255, PNG 0..9). */
#define QX_REPLY_BAD_FILEFORMAT (-51)       /**< FileFormat not accepted. */
#define QX_REPLY_BAD_RECTANGLE (-52)        /**< The rectangle is not inside the image. */
#define QX_REPLY_BAD_BITONAL_PARAMETER (-54) /**< Bitonal conversion parameter out of range. */
#define QX_REPLY_BAD_ORIGIN (-55)           /**< OriginMeasureDoc not accepted. */
#define QX_REPLY_PRINT_FORMAT (-57)         /**< Print format not supported. */
#define QX_REPLY_UNIT_DISCONNECTED (-64)    /**< The unit was disconnected. */
#define QX_REPLY_BAD_BITONAL_METHOD (-65)   /**< Bitonal method not accepted. */
#define QX_REPLY_CALIBRATION_FAILED (-66)   /**< Calibration failed. */
#define QX_REPLY_BAD_SAVEIMAGE (-67)        /**< SaveImage not 4, 5, 6 or 7. */
#define QX_REPLY_BAD_UNIT (-68)             /**< Measure unit (or origin) not accepted. */
#define QX_REPLY_BAD_VALUE (-72)            /**< Light intensity, level or value out of range. */
#define QX_REPLY_RELEASE_NOT_OWNER QX_RELEASE_NOT_OWNER /**< Release by a process that does not own the unit. */
#define QX_REPLY_BAD_ANGLE (-77)            /**< Rotation angle out of range. */
#define QX_REPLY_RESERVATION_TIMEOUT QX_RESERVATION_TIMEOUT /**< Another process holds the unit. */
#define QX_REPLY_BAD_LEVEL (-81)            /**< Brightness or contrast level out of range. */
#define QX_REPLY_DOUBLE_LEAFING_ERROR (-85) /**< Double feed: the document was not handled. */
#define QX_REPLY_BAD_TIMEOUT (-86)          /**< Time-out not accepted (network units: INFINITE, or below 500 ms). */
#define QX_REPLY_NOT_200_DPI (-89)          /**< The image is not a 200-dpi image. */
#define QX_REPLY_PAPER_SHORT (-95)          /**< The document is too short. */
#define QX_REPLY_BAD_DEPTH (-98)            /**< The image has the wrong number of bits per pixel. */
#define QX_REPLY_NOT_READY (-99)            /**< The unit is not ready yet; try again. */
#define QX_REPLY_BAD_DOCTYPE (-100)         /**< ScanDocType not accepted. */
#define QX_REPLY_RESIZE_FAILED (-112)       /**< The image could not be resampled. */
#define QX_REPLY_BAD_COMPRESSION_PLACE (-118) /**< QXGetDocDataEx: CompressionPlace not 0 or 1. */
#define QX_REPLY_NO_SIZE_POINTER (-121)     /**< A size or buffer pointer is missing. */
#define QX_REPLY_BAD_POLARITY (-122)        /**< Ultraviolet polarity not 0 or 1. */
#define QX_REPLY_NO_MICROHOLE_REGIONS (-123) /**< No micro-hole regions given. */
#define QX_REPLY_BAD_MERGE_DEPTHS (-124)    /**< Colour merge: not 24-bit colour and 8-bit ultraviolet. */
#define QX_REPLY_INK_SENSOR_FAULTY (-126)   /**< The ink-detector sensor is faulty. */
#define QX_REPLY_INK_SENSOR_SILENT (-127)   /**< The ink-detector sensor does not answer. */
#define QX_REPLY_PNG_NOT_CREATED (-129)     /**< The PNG image or file was not made. */
#define QX_REPLY_ALREADY_256_GRAY (-132)    /**< The image is 8-bit grey already. */
#define QX_REPLY_UNIT_FAULT_FIRST (-210)    /**< First of the unit's own fault codes (-210 to -230: sensor, jam, length). */
#define QX_REPLY_UNIT_FAULT_LAST (-230)     /**< Last of the unit's own fault codes. */
#define QX_REPLY_SCANNER_CALIBRATION_FIRST (-348) /**< First scanner-calibration fault (offset, PWM, gain, coefficients). */
#define QX_REPLY_SCANNER_CALIBRATION_LAST (-354)  /**< Last scanner-calibration fault. */
#define QX_REPLY_SIGNATURE_UNREADABLE (-63) /**< A signed file cannot be read. */
#define QX_REPLY_SIGNATURE_KEY (-401)       /**< Signature key length not accepted. */
#define QX_REPLY_SIGNATURE_MISMATCH (-402)  /**< The signature does not verify (or a BMP without a block). */
#define QX_REPLY_NO_SIGNATURE (-403)        /**< The image carries no signature block. */
#define QX_REPLY_INVALID_CONNECTION QX_INVALID_CONNECTION /**< Handle not connected or unknown model. */

/* Ranges the decoder libraries' replies are moved into. */
#define QX_DECODE_REPLY_FIRST (-1101)      /**< Character recogniser: its reply r becomes r - 1100. */
#define QX_DECODE_REPLY_LAST (-1108)       /**< Last character-recogniser reply. */
#define QX_BARCODE_REPLY_FIRST (-1201)     /**< 1-D barcode decoder: r - 1200 (-1202, -1207: none found). */
#define QX_BARCODE_REPLY_LAST (-1207)      /**< Last 1-D barcode decoder reply. */
#define QX_PDF417_REPLY_FIRST (-1301)      /**< PDF417 reader. */
#define QX_PDF417_REPLY_LAST (-1321)       /**< Last PDF417 reader reply. */
#define QX_MICR_SIGNAL_REPLY_FIRST (-1401) /**< Magnetic signal decoder. */
#define QX_MICR_SIGNAL_REPLY_LAST (-1422)  /**< Last magnetic signal decoder reply. */
#define QX_MICROHOLE_REPLY_OFFSET (-1500)  /**< Micro-hole library: its reply r becomes r - 1500. */
#define QX_REPLY_MICROHOLE_MISSING (-1517) /**< The micro-hole library is not beside the kit. */
/** @} */

/** @defgroup QxUnits Model codes (QxUnit)
 * What QXConnect accepts.  A connection stores 650 as 602 and the NetPod
 * codes (30, 129, 169, 601) as QX_UNIT_SINGLE_PASS.
 * @{ */
#define QX_UNIT_QX31_NETPOD 30   /**< QX31 through a NetPod. */
#define QX_UNIT_QX31 31          /**< QX31 over USB. */
#define QX_UNIT_QX120 120        /**< QX120 over USB. */
#define QX_UNIT_QX120_RS232 121  /**< QX120 over RS-232. */
#define QX_UNIT_QX120_NETPOD 129 /**< QX120 through a NetPod. */
#define QX_UNIT_QX120_IP 130     /**< QX120 IP unit. */
#define QX_UNIT_QX170_NETPOD 169 /**< QX170 through a NetPod. */
#define QX_UNIT_QX170 170        /**< QX170 over USB. */
#define QX_UNIT_QX170_SHARED 171 /**< QX170 shared by another PC over the network. */
#define QX_UNIT_QX220 221        /**< QX220. */
#define QX_UNIT_QX600 600        /**< QX600. */
#define QX_UNIT_QX6XX_NETPOD 601 /**< QX640/QX650 through a NetPod. */
#define QX_UNIT_QX640 602        /**< QX640/QX650 over USB. */
#define QX_UNIT_QX650 650        /**< QX650 (connected as 602). */
#define QX_UNIT_QX900 901        /**< QX900. */
#define QX_UNIT_SINGLE_PASS 999  /**< Stored for network single-pass units; not passed to QXConnect. */
/** @} */

/** @defgroup QxScanModes Scan modes (ScanMode)
 * What each model accepts is the model's (QX_REPLY_BAD_SCANMODE otherwise).
 * @{ */
#define QX_SCANMODE_BW 1             /**< Bitonal (scanned in 256 greys, converted). */
#define QX_SCANMODE_16GRAY_100 2     /**< 16 grey levels, 100 dpi. */
#define QX_SCANMODE_16GRAY_200 3     /**< 16 grey levels, 200 dpi. */
#define QX_SCANMODE_256GRAY_100 4    /**< 256 grey levels, 100 dpi. */
#define QX_SCANMODE_256GRAY_200 5    /**< 256 grey levels, 200 dpi. */
#define QX_SCANMODE_COLOR_100 10     /**< 24-bit colour, 100 dpi. */
#define QX_SCANMODE_COLOR_200 11     /**< 24-bit colour, 200 dpi. */
#define QX_SCANMODE_16GRAY_300 20    /**< 16 grey levels, 300 dpi. */
#define QX_SCANMODE_256GRAY_300 21   /**< 256 grey levels, 300 dpi. */
#define QX_SCANMODE_COLOR_300 22     /**< 24-bit colour, 300 dpi. */
#define QX_SCANMODE_16GRAY_240 30    /**< Resampled to 240 dpi, 16 greys (QX31, QX170). */
#define QX_SCANMODE_256GRAY_240 31   /**< Resampled to 240 dpi, 256 greys (QX31, QX170). */
#define QX_SCANMODE_16GRAY_120 34    /**< Resampled to 120 dpi, 16 greys (QX31, QX170). */
#define QX_SCANMODE_256GRAY_120 35   /**< Resampled to 120 dpi, 256 greys (QX31, QX170). */
#define QX_SCANMODE_UV_FIRST 40      /**< 40 to 42: grey with the front ultraviolet image (FrontImage2). */
#define QX_SCANMODE_UV_LAST 42       /**< Last grey-and-ultraviolet mode. */
/** @} */

/** @defgroup QxSides Sides (Side, a character)
 * @{ */
#define QX_SIDE_FRONT 'F' /**< The front image. */
#define QX_SIDE_BACK 'B'  /**< The rear image. */
#define QX_SIDE_BOTH 'X'  /**< Front and rear. */
#define QX_SIDE_NONE 'N'  /**< No image (codeline only). */
/** @} */

/** @defgroup QxCodelines Codeline kinds (CodeLine)
 * @{ */
#define QX_CODELINE_NONE 0             /**< No codeline. */
#define QX_CODELINE_MICR 1             /**< The magnetic codeline the unit reads. */
#define QX_CODELINE_MICRO_HOLE_MICR 6  /**< As QX_CODELINE_MICR, 300-dpi images for a micro-hole check. */
#define QX_CODELINE_MICRO_HOLE_CMC7 7  /**< As QX_CODELINE_CMC7_IMAGE, 300-dpi images for a micro-hole check. */
#define QX_CODELINE_E13B_IMAGE 15      /**< E13B decoded by the recogniser. */
#define QX_CODELINE_CMC7_IMAGE 16      /**< CMC7 decoded by the recogniser. */
#define QX_CODELINE_BARCODE_FIRST 50   /**< 50..54: a 1-D barcode (as the QX_BARCODE_ types), QX31 runs. */
#define QX_CODELINE_BARCODE_LAST 54    /**< Last 1-D barcode kind. */
#define QX_CODELINE_PDF417 60          /**< PDF417 (2 is taken as 60), QX31 runs. */
#define QX_CODELINE_DATAMATRIX 61      /**< Data Matrix, QX31 runs. */
#define QX_CODELINE_QRCODE 62          /**< QR Code, QX31 runs. */
#define QX_CODELINE_OCR_FIRST 65       /**< 65..72 ('A'..'H'), 88 ('X'): optical codeline in that font, QX31 runs. */
#define QX_CODELINE_OCR_LAST 72        /**< Last optical font letter ('H'). */
#define QX_CODELINE_MICRO_HOLE_ONLY 77 /**< No codeline, 300-dpi images for a micro-hole check. */
/** @} */

/** @defgroup QxBarcodes Barcode types (QXReadBarcodeFromBitmap, ReadBarcodeRecord)
 * @{ */
#define QX_BARCODE_2OF5 50       /**< Interleaved 2 of 5. */
#define QX_BARCODE_CODE39 51     /**< Code 39. */
#define QX_BARCODE_CODE128 52    /**< Code 128. */
#define QX_BARCODE_EAN13 53      /**< EAN-13. */
#define QX_BARCODE_GS1_128 54    /**< GS1-128. */
#define QX_BARCODE_PDF417 60     /**< PDF417. */
#define QX_BARCODE_DATAMATRIX 61 /**< Data Matrix (ECC 200). */
#define QX_BARCODE_QRCODE 62     /**< QR Code. */
/** @} */

/** @defgroup QxSorters Pockets (Sorter)
 * Which values a model refuses (QX_REPLY_BAD_SORTER): QX31 all but 0, 1
 * and 5; QX120 runs 0 and 5, QX120 IP runs 0, 3 and 5 (their single
 * documents take 2 to 4 as 1); QX170 none (2 to 4 taken as 1, in runs as
 * 2); QX220 4 and 5 (runs also 0 and 3); QX600, QX640/650 5 (runs also 0).
 * @{ */
#define QX_SORTER_RETAIN 0   /**< Keep the document in the unit. */
#define QX_SORTER_POCKET1 1  /**< Pocket 1. */
#define QX_SORTER_POCKET2 2  /**< Pocket 2 (models with two pockets). */
#define QX_SORTER_EJECT 5    /**< Eject the document. */
/** @} */

/** @defgroup QxDocumentKinds Feeding and documents (Feeder, ScanDocType, OriginMeasureDoc)
 * @{ */
#define QX_FEEDER_FEED 0          /**< Feeder: feed the next document from the feeder. */
#define QX_FEEDER_IN_PATH 1       /**< Feeder: the document already in the path; no wait for one. */
#define QX_SCANDOC_DOCUMENT 0     /**< ScanDocType: an ordinary document. */
#define QX_SCANDOC_CARD 1         /**< ScanDocType: a card ("Scan Card"). */
#define QX_SCANDOC_SHORT 2        /**< ScanDocType: a short document ("Short Doc."). */
#define QX_SCANDOC_LONG 3         /**< ScanDocType: a long document ("Long Doc."); above 3 QX31 answers -100. */
#define QX_ORIGIN_PIXELS 0        /**< OriginMeasureDoc: the crop window in pixels (any value but 10 and 20). */
#define QX_ORIGIN_MILLIMETRES 10  /**< OriginMeasureDoc: millimetres, pos_x the margin from the right edge. */
#define QX_ORIGIN_INCHES 20       /**< OriginMeasureDoc: inches, pos_x from the right edge. */
/** @} */

/** @defgroup QxStamps Stamps, printing and signals
 * @{ */
#define QX_STAMP_NONE 0       /**< Stamp: none. */
#define QX_STAMP_FRONT 1      /**< Stamp: front. */
#define QX_STAMP_BACK 2       /**< Stamp: rear. */
#define QX_STAMP_BOTH 3       /**< Stamp: front and rear. */
#define QX_VALIDATE_NONE 0    /**< Validate: no endorsement printed. */
#define QX_VALIDATE_PRINT 1   /**< Validate: print the loaded string. */
#define QX_BEEP_OFF 0         /**< Beep: silent. */
#define QX_BEEP_ON 1          /**< Beep: beep at the end of the document. */
#define QX_WAITMODE_TAKE 'G'  /**< WaitTimeout: take what is there. */
#define QX_WAITMODE_WAIT 'W'  /**< WaitTimeout: wait for the document. */
#define QX_BADGE_TRACK1 0x20  /**< Badge Format: track 1 (OR the tracks wanted). */
#define QX_BADGE_TRACK2 0x40  /**< Badge Format: track 2. */
#define QX_BADGE_TRACK3 0x80  /**< Badge Format: track 3. */
/** @} */

/** @defgroup QxImageCodes Image handling (ClearBlack, SaveImage, FileFormat, ImageFormat)
 * @{ */
#define QX_CLEARBLACK_KEEP 0       /**< ClearBlack: keep the black borders. */
#define QX_CLEARBLACK_CUT 1        /**< ClearBlack: cut them. */
#define QX_CLEARBLACK_DESKEW 2     /**< ClearBlack: cut them and straighten the document. */
#define QX_SAVEIMAGE_FILES 4       /**< SaveImage: write files, hand out no handle. */
#define QX_SAVEIMAGE_HANDLES 5     /**< SaveImage: hand out the DIBs, write no file (QX31). */
#define QX_SAVEIMAGE_BOTH 6        /**< SaveImage: write files and hand out the DIBs. */
#define QX_FILEFORMAT_TIFF 3       /**< TIFF uncompressed at the image's depth. */
#define QX_FILEFORMAT_TIFF_JPEG 8  /**< TIFF with JPEG compression (Quality 2..255). */
#define QX_FILEFORMAT_JPEG 10      /**< JPEG file (Quality 2..255, 2 best). */
#define QX_FILEFORMAT_BMP 11       /**< Windows bitmap file. */
#define QX_FILEFORMAT_TIFF_G4 25   /**< Bitonal TIFF, CCITT Group 4. */
#define QX_FILEFORMAT_TIFF_G3 27   /**< Bitonal TIFF, CCITT Group 3 one-dimensional. */
#define QX_FILEFORMAT_TIFF_G3_2D 28 /**< Bitonal TIFF, CCITT Group 3 two-dimensional. */
#define QX_FILEFORMAT_TIFF_BW 29   /**< Bitonal TIFF, LZW. */
#define QX_FILEFORMAT_PNG 75       /**< PNG file (Quality 0..9). */
#define QX_IMAGEFORMAT_DIB 0       /**< QXReadImageEx: packed DIBs (4 too). */
#define QX_IMAGEFORMAT_JPEG 1      /**< QXReadImageEx: JPEG in memory. */
#define QX_IMAGEFORMAT_TIFF_BW 2   /**< QXReadImageEx: bitonal TIFF (type 29) in memory. */
#define QX_SAVEMODE_NEW 0          /**< TIFF SaveMode: a new file of this page. */
#define QX_SAVEMODE_APPEND 1       /**< TIFF SaveMode: append the page. */
#define QX_SAVEMODE_INSERT 2       /**< TIFF SaveMode: insert as page PageNumber. */
#define QX_SAVEMODE_REPLACE 3      /**< TIFF SaveMode: replace page PageNumber. */
#define QX_MEASURE_MM 0            /**< Unit: millimetres. */
#define QX_MEASURE_INCH 1          /**< Unit: inches. */
/** @} */

#endif /* QX_API_CODES_H */
