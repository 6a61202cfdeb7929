/* The Windows resources of Px3700_vcl.dll, shared by its resource script and the
   programs that read them back. Plain C preprocessor only: windres reads it too. */
#ifndef PX3700_PACKAGE_RESOURCES_H
#define PX3700_PACKAGE_RESOURCES_H

/* The palette bitmap: a BITMAP resource named after the class in capitals. */
#define PX3700_BITMAP_NAME "TPX3700"
/* The package description: a UTF-16 text in the string table under this number.
   1 because it is the package's first and only string. */
#define PX3700_DESCRIPTION_ID 1

#endif
