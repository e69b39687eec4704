/*
 * Reads the image record out of an upload reply and reports a missing link in the receipt's text
 * instead of throwing.
 */
#include "upload_receipt.h"

UploadReceipt UploadReceipt::from_reply(const Json& reply) {
    const Json image = member(reply, "image");
    UploadReceipt receipt;
    if (image.is_object())
        receipt.image = ImageRecord::from_json(image);
    if (receipt.image.web_link().isEmpty())
        receipt.problem = "Der Server hat das Bild angenommen, aber keinen Link dazu geliefert:\n" +
                          pretty_json(reply);
    return receipt;
}
