<?xml version="1.0" encoding="UTF-8"?>
<!-- The compare report (ReportCompare.xml) as a page: one table row per
     difference. Every text comes from files and drives, so every text is
     written escaped (value-of, never disable-output-escaping). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns="http://www.w3.org/1999/xhtml">
  <xsl:output method="xml" encoding="UTF-8" indent="yes" omit-xml-declaration="yes"/>

  <xsl:template match="/CompareParameters">
    <html>
      <head>
        <title>Parameter comparison</title>
        <style type="text/css">
          body { font-family: sans-serif; font-size: 10pt; }
          table { border-collapse: collapse; }
          th, td { border: 1px solid #999; padding: 2px 6px; text-align: left; }
          th { background: #ddd; }
          td.nc { color: #a00; font-style: italic; }
        </style>
      </head>
      <body>
        <h1>Parameter comparison</h1>
        <table class="summary">
          <tr><th>Compared with</th><td><xsl:value-of select="@Drive"/></td></tr>
          <tr><th>Configuration</th><td><xsl:value-of select="@File"/></td></tr>
          <tr><th>Date</th><td><xsl:value-of select="@DATE"/></td></tr>
          <xsl:if test="@Menu">
            <tr><th>Menu</th><td><xsl:value-of select="@Menu"/></td></tr>
          </xsl:if>
          <xsl:if test="@Recipe">
            <tr><th>Recipe</th><td><xsl:value-of select="@Recipe"/></td></tr>
          </xsl:if>
          <tr><th>Differences</th><td><xsl:value-of select="count(Parameter)"/></td></tr>
        </table>
        <p/>
        <table class="differences">
          <tr>
            <th>IPA</th>
            <th>Name</th>
            <th>Description</th>
            <th>Configuration</th>
            <th>Compared value</th>
            <th>Unit</th>
          </tr>
          <xsl:apply-templates select="Parameter"/>
        </table>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="Parameter">
    <tr class="difference">
      <td class="ipa"><xsl:value-of select="@IPA"/></td>
      <td class="name"><xsl:value-of select="@Name"/></td>
      <td class="description">
        <xsl:choose>
          <xsl:when test="string(@Shortdescription) != ''"><xsl:value-of select="@Shortdescription"/></xsl:when>
          <xsl:otherwise><xsl:value-of select="@Description"/></xsl:otherwise>
        </xsl:choose>
      </td>
      <xsl:choose>
        <xsl:when test="@NotComparable = '1'">
          <td class="nc" colspan="2">not comparable</td>
        </xsl:when>
        <xsl:otherwise>
          <td class="file"><xsl:value-of select="File"/></td>
          <td class="other"><xsl:value-of select="Drive"/></td>
        </xsl:otherwise>
      </xsl:choose>
      <td class="unit"><xsl:value-of select="@UM"/></td>
    </tr>
  </xsl:template>
</xsl:stylesheet>
