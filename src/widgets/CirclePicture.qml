import QtQuick
import Corvane

// A round picture of a person or an account: the picture a screen holds
// (`held`, a source of its HeldPictures) when there is one, else the Base64
// PNG `data`, else the picture at `url`, else (or when none loads) the
// packaged `fallback`. Everything goes through the "picture" provider, which
// refuses other sources and pictures beyond its limits and hands them back
// cut to a circle.
Image {
    id: picture

    property string held
    property string data
    property string url
    property url fallback: "qrc:/assets/account-circle.png"
    property real size: 48
    readonly property string pictureSource: Pictures.sourceOf(picture.held, picture.data, picture.url)
    // The source failed to load: the fallback stands in until it changes.
    property bool failed: false

    objectName: "circlePicture"
    width: picture.size
    height: picture.size
    asynchronous: true
    fillMode: Image.PreserveAspectFit
    sourceSize.width: picture.size * 2
    sourceSize.height: picture.size * 2
    source: picture.pictureSource === "" || picture.failed ? picture.fallback : picture.pictureSource

    onPictureSourceChanged: picture.failed = false
    onStatusChanged: {
        if (picture.status === Image.Error && picture.source !== picture.fallback)
            picture.failed = true
    }
}
