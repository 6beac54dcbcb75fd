--
-- PostgreSQL database dump
--


-- Dumped from database version 15.18 (Debian 15.18-0+deb12u1)
-- Dumped by pg_dump version 15.18 (Debian 15.18-0+deb12u1)

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

SET default_tablespace = '';

SET default_table_access_method = heap;

--
-- Name: archive_version; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.archive_version (
    version bigint NOT NULL
);


--
-- Name: certificates; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.certificates (
    tp_id text NOT NULL,
    tp_id_no bigint NOT NULL,
    fingerprint text NOT NULL,
    der text NOT NULL
);


--
-- Name: findings; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.findings (
    pair_id bigint NOT NULL,
    n bigint NOT NULL,
    severity text NOT NULL,
    code text NOT NULL,
    file text NOT NULL,
    record bigint NOT NULL,
    message text NOT NULL
);


--
-- Name: pairs; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.pairs (
    id bigint NOT NULL,
    digest text NOT NULL,
    s_file text NOT NULL,
    l_file text NOT NULL,
    tp_id text NOT NULL,
    tp_id_no bigint NOT NULL,
    imported_at text NOT NULL,
    errors bigint DEFAULT 0 NOT NULL,
    notices bigint DEFAULT 0 NOT NULL
);


--
-- Name: pairs_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

ALTER TABLE public.pairs ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME public.pairs_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);


--
-- Name: records; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.records (
    pair_id bigint NOT NULL,
    idx bigint NOT NULL,
    kind text NOT NULL,
    tp_id text NOT NULL,
    tp_id_no bigint NOT NULL,
    seq_no bigint,
    report_no bigint,
    first_seq bigint,
    last_seq bigint,
    current_seq bigint,
    months text NOT NULL,
    date text NOT NULL,
    "time" text NOT NULL,
    operator text NOT NULL,
    training bigint NOT NULL,
    containers text NOT NULL,
    items text NOT NULL,
    signature text NOT NULL,
    verdict text NOT NULL
);


--
-- Data for Name: archive_version; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.archive_version VALUES (1);


--
-- Data for Name: certificates; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.certificates VALUES ('KASSESIM', 1001, 'B8B5F889D48DDAFE', 'MIIBrzCCAWagAwIBAgIJAPjFRoA59OnHMAoGCCqGSM49BAMCME0xKTAnBgNVBAoMIEthc3NlIHNlY3VyaXR5IG1vZHVsZSBzaW11bGF0aW9uMREwDwYDVQQDDAhLQVNTRVNJTTENMAsGA1UEBRMEMTAwMTAeFw0yNjEyMzEyMjM1MjFaFw00NzAxMTUyMjM1MjFaME0xKTAnBgNVBAoMIEthc3NlIHNlY3VyaXR5IG1vZHVsZSBzaW11bGF0aW9uMREwDwYDVQQDDAhLQVNTRVNJTTENMAsGA1UEBRMEMTAwMTBJMBMGByqGSM49AgEGCCqGSM49AwEBAzIABCce5sgp/jPOu2at5/ZthSvkzatpTIUJikfUa2Yc1K6MgtzwK6iHAurAQ5Ez9/ZAvqM/MD0wDAYDVR0TAQH/BAIwADAOBgNVHQ8BAf8EBAMCB4AwHQYDVR0OBBYEFPba5gJ2fFT/PoNuvjH/VKOq+xmfMAoGCCqGSM49BAMCAzcAMDQCGEDaJ1d+WgxE8sAOsIYTf0LzzV/LcZyoDAIYYmBwLc9wqSR9mi76oQGCzMtcTnYRszjW');


--
-- Data for Name: findings; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.findings VALUES (3, 1, 'error', 'seq-gap', '261231XMLExpBak02S.xml', 2, 'sequence number 8 of module KASSESIM 1001 follows 6 (261231XMLExpBak02S.xml record 1): 7 missing');
INSERT INTO public.findings VALUES (4, 1, 'notice', 'not-closed', '261231XMLExpBak01S.xml', 0, 'no closing tag: the register stopped; read up to its last complete record');
INSERT INTO public.findings VALUES (4, 2, 'notice', 'not-closed', '261231XMLExpBak01L.xml', 0, 'no closing tag: the register stopped; read up to its last complete record');


--
-- Data for Name: pairs; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.pairs OVERRIDING SYSTEM VALUE VALUES (1, '191877F563E6928681E76ECE0BBC064496DF2376333620A60D5FFE50A381A03B', '261231XMLExpBak01S.xml', '261231XMLExpBak01L.xml', 'KASSESIM', 1001, '2026-12-31T22:37:35Z', 0, 0);
INSERT INTO public.pairs OVERRIDING SYSTEM VALUE VALUES (2, '0FDDCAD0DD284D448C8A49EE53F3A60608F13830D0B6346A7E57B029F7219DDB', '261231XMLExpBak02S.xml', '261231XMLExpBak02L.xml', 'KASSESIM', 1001, '2026-12-31T22:37:35Z', 0, 0);
INSERT INTO public.pairs OVERRIDING SYSTEM VALUE VALUES (3, '1344FB838B2D0AFFABB4FC382EC7926A42E21E93B0F354DF29CFF7DF9FBE2DD6', '261231XMLExpBak02S.xml', '261231XMLExpBak02L.xml', 'KASSESIM', 1001, '2026-12-31T22:37:35Z', 1, 0);
INSERT INTO public.pairs OVERRIDING SYSTEM VALUE VALUES (4, 'B79C66DA637355B74E798717317FD74131FB809F4D5CCD69C96D7B31ACE0B1B7', '261231XMLExpBak01S.xml', '261231XMLExpBak01L.xml', 'KASSESIM', 1001, '2026-12-31T22:37:35Z', 0, 2);


--
-- Data for Name: records; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.records VALUES (1, 1, 'R', 'KASSESIM', 1001, NULL, 1, NULL, NULL, 0, '', '20261231', '2235', '', 0, '', '', 'CC4743630962C965EB31309304E4C70E8B88EA93EB0AB67459E54354715FB77DBBECF055AEF1F5FD0A25337673C61D80', 'valid');
INSERT INTO public.records VALUES (1, 2, 'T', 'KASSESIM', 1001, 1, NULL, NULL, NULL, NULL, '', '20261231', '2235', 'ich', 0, '2:0700:259::17', 'oAEyoQNzdGuiCGJyI3RjaGVusgIHDKABMaEDc3RrohB2b2xsa29ybnRvYXN0NTAwsgIYnA==', '9FA9E5617A936F4FE521187AD5B2EE47A8D6146A8DE20FD70173B517DB36933ADF3B865BF88C28DA21E75E80A99D992E', 'valid');
INSERT INTO public.records VALUES (1, 3, 'T', 'KASSESIM', 1001, 2, NULL, NULL, NULL, NULL, '', '20261231', '2235', 'ich', 0, '2:0700:250::16', 'oAExoQV0YXNzZaIGa2FmZmVlsgIlDA==', 'C6ED2A2AF6777227AFBBC811E63655A887E1ED0E78A9858BDF60D14642DBDF6B7CF84B94E68EE3FCB64D108A2506E3EE', 'valid');
INSERT INTO public.records VALUES (1, 4, 'T', 'KASSESIM', 1001, 3, NULL, NULL, NULL, NULL, '', '20261231', '2235', 'ich', 1, '2:0700:79::5', 'oAExoQNzdGuiDGxhdWdlbmJyZXplbLICB5w=', '0C20C276BEFA031360343895BFB40014E5453789047BEA900E77726F353D56B7E30630445C7519C358DFB04A1FDAFF40', 'valid');
INSERT INTO public.records VALUES (1, 5, 'T', 'KASSESIM', 1001, 4, NULL, NULL, NULL, NULL, '', '20261231', '2235', 'ich', 0, '2:0700:1276::83', 'oAEzoQNzdGuiD2JhdWVybmJyb3QxMDAwZ7IDAQR8oAExoQNzdGuiCmJ1dHRlcjI1MGeyAiKc', 'E1205D521489DE943DE31850AE4B2A87A96AF5F2A6BBECB5C00EF1F2718C6646F10C2CA8C7017D9F2E3D73A6F42A5899', 'valid');
INSERT INTO public.records VALUES (1, 6, 'R', 'KASSESIM', 1001, NULL, 2, 1, 4, 4, '', '20261231', '2235', '', 0, '', '', '580BB33957999C9E271C34EC772E2D02D372D7153D096DE72FB5AB2F2273B58105E30C96EA6056990D3699DA986F63AF', 'valid');
INSERT INTO public.records VALUES (1, 7, 'T', 'KASSESIM', 1001, 5, NULL, NULL, NULL, NULL, '', '20261231', '2235', 'ich', 0, '2:0700:119::8', 'oAExoQNzdGuiD3ZvbGxtaWxjaDMjNSMxbLICEZw=', '9960B1829D5AAEB18F02BFDB1A2F5F06BFCFFCCFADCDDB4CF4D8B34BB46ECB6C7D639D827AE99F74AEB7D5DB6F38D5C3', 'valid');
INSERT INTO public.records VALUES (1, 8, 'R', 'KASSESIM', 1001, NULL, 3, 1, 5, 5, '202601-202612', '20261231', '2235', '', 0, '', '', '5BDCD2A1C6ACEFDB43E10C9473515732B8953CC212A648145B80FD5D4DFCF1593949779234B00AB6697B31B0BAAB5226', 'valid');
INSERT INTO public.records VALUES (2, 1, 'T', 'KASSESIM', 1001, 6, NULL, NULL, NULL, NULL, '', '20261231', '2235', 'ich', 0, '2:0700:35::2', 'oAExoQNzdGuiCGJyI3RjaGVusgIDXA==', '448E84BF2A7CF5B90DFDD64F3AB07D078E28B791EA9631C3A1D05EB36C6BF2BD16F768EBD334B388CF11587A855116B3', 'valid');
INSERT INTO public.records VALUES (2, 2, 'T', 'KASSESIM', 1001, 7, NULL, NULL, NULL, NULL, '', '20261231', '2235', 'ich', 0, '2:0700:79::5', 'oAExoQNzdGuiDGxhdWdlbmJyZXplbLICB5w=', '020C4D347B98E4D2524A63F691ECB68E69F55E65257527A6CFB66D96CDA884A58BF8BE0256AABAE75430CB8735F18447', 'valid');
INSERT INTO public.records VALUES (2, 3, 'T', 'KASSESIM', 1001, 8, NULL, NULL, NULL, NULL, '', '20261231', '2235', 'ich', 0, '2:0700:349::23', 'oAExoQNzdGuiD2JhdWVybmJyb3QxMDAwZ7ICNJw=', '7A9D41D50019542C9B791F407DBD220664EBF45A48FA5CA0D838144CC25E74E6A974B6BD947FD3B3E13EF6F087FEC398', 'valid');
INSERT INTO public.records VALUES (2, 4, 'R', 'KASSESIM', 1001, NULL, 4, 5, 8, 8, '', '20261231', '2235', '', 0, '', '', '8899CDED7604913C3077C60216588597E972F0B87DF65D05C74BBD9B6813B768ABB7E7BC25BBEB7ACEE34BBDEB61EF2F', 'valid');
INSERT INTO public.records VALUES (3, 1, 'T', 'KASSESIM', 1001, 6, NULL, NULL, NULL, NULL, '', '20261231', '2235', 'ich', 0, '2:0700:35::2', 'oAExoQNzdGuiCGJyI3RjaGVusgIDXA==', '448E84BF2A7CF5B90DFDD64F3AB07D078E28B791EA9631C3A1D05EB36C6BF2BD16F768EBD334B388CF11587A855116B3', 'valid');
INSERT INTO public.records VALUES (3, 2, 'T', 'KASSESIM', 1001, 8, NULL, NULL, NULL, NULL, '', '20261231', '2235', 'ich', 0, '2:0700:349::23', 'oAExoQNzdGuiD2JhdWVybmJyb3QxMDAwZ7ICNJw=', '7A9D41D50019542C9B791F407DBD220664EBF45A48FA5CA0D838144CC25E74E6A974B6BD947FD3B3E13EF6F087FEC398', 'valid');
INSERT INTO public.records VALUES (3, 3, 'R', 'KASSESIM', 1001, NULL, 4, 5, 8, 8, '', '20261231', '2235', '', 0, '', '', '8899CDED7604913C3077C60216588597E972F0B87DF65D05C74BBD9B6813B768ABB7E7BC25BBEB7ACEE34BBDEB61EF2F', 'valid');
INSERT INTO public.records VALUES (4, 1, 'R', 'KASSESIM', 1001, NULL, 1, NULL, NULL, 0, '', '20261231', '2235', '', 0, '', '', 'CC4743630962C965EB31309304E4C70E8B88EA93EB0AB67459E54354715FB77DBBECF055AEF1F5FD0A25337673C61D80', 'valid');
INSERT INTO public.records VALUES (4, 2, 'T', 'KASSESIM', 1001, 1, NULL, NULL, NULL, NULL, '', '20261231', '2235', 'ich', 0, '2:0700:259::17', 'oAEyoQNzdGuiCGJyI3RjaGVusgIHDKABMaEDc3RrohB2b2xsa29ybnRvYXN0NTAwsgIYnA==', '9FA9E5617A936F4FE521187AD5B2EE47A8D6146A8DE20FD70173B517DB36933ADF3B865BF88C28DA21E75E80A99D992E', 'valid');
INSERT INTO public.records VALUES (4, 3, 'T', 'KASSESIM', 1001, 2, NULL, NULL, NULL, NULL, '', '20261231', '2235', 'ich', 0, '2:0700:250::16', 'oAExoQV0YXNzZaIGa2FmZmVlsgIlDA==', 'C6ED2A2AF6777227AFBBC811E63655A887E1ED0E78A9858BDF60D14642DBDF6B7CF84B94E68EE3FCB64D108A2506E3EE', 'valid');
INSERT INTO public.records VALUES (4, 4, 'T', 'KASSESIM', 1001, 3, NULL, NULL, NULL, NULL, '', '20261231', '2235', 'ich', 1, '2:0700:79::5', 'oAExoQNzdGuiDGxhdWdlbmJyZXplbLICB5w=', '0C20C276BEFA031360343895BFB40014E5453789047BEA900E77726F353D56B7E30630445C7519C358DFB04A1FDAFF40', 'valid');


--
-- Name: pairs_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.pairs_id_seq', 4, true);


--
-- Name: certificates certificates_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.certificates
    ADD CONSTRAINT certificates_pkey PRIMARY KEY (tp_id, tp_id_no, fingerprint);


--
-- Name: findings findings_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.findings
    ADD CONSTRAINT findings_pkey PRIMARY KEY (pair_id, n);


--
-- Name: pairs pairs_digest_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.pairs
    ADD CONSTRAINT pairs_digest_key UNIQUE (digest);


--
-- Name: pairs pairs_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.pairs
    ADD CONSTRAINT pairs_pkey PRIMARY KEY (id);


--
-- Name: records records_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.records
    ADD CONSTRAINT records_pkey PRIMARY KEY (pair_id, idx);


--
-- Name: records_by_sequence; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX records_by_sequence ON public.records USING btree (tp_id, tp_id_no, kind, seq_no);


--
-- Name: findings findings_pair_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.findings
    ADD CONSTRAINT findings_pair_id_fkey FOREIGN KEY (pair_id) REFERENCES public.pairs(id);


--
-- Name: records records_pair_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.records
    ADD CONSTRAINT records_pair_id_fkey FOREIGN KEY (pair_id) REFERENCES public.pairs(id);


--
-- PostgreSQL database dump complete
--


